#pragma once

#include <csignal>

#include "common/FileDescriptor.h"

namespace pellora
{
// SIGTERM, SIGINT and SIGQUIT as readable events. Construct it on the main
// thread before any other thread starts: the signals are blocked for the
// calling thread and so for every thread started afterwards, and arrive on
// Fd() instead. The old signal mask comes back when the object goes.
class ShutdownSignals
{
public:
    ShutdownSignals();  // throws Error when the signals cannot be redirected
    ~ShutdownSignals();
    ShutdownSignals(const ShutdownSignals&) = delete;
    ShutdownSignals& operator=(const ShutdownSignals&) = delete;

    [[nodiscard]] int Fd() const noexcept { return m_fd.Get(); }

    // The number of a signal that has arrived, or 0 when none is waiting.
    int ReadSignal();

private:
    sigset_t m_oldMask{};
    FileDescriptor m_fd;
};
}  // namespace pellora
