#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "common/FileDescriptor.h"

namespace pellora
{
// A stop request that a waiting thread can sleep on: a pause ends at once when
// the stop is requested, so shutting down never waits out a poll period.
// Any thread: one thread requests while others wait or poll.
class StopSignal
{
public:
    void Request();
    [[nodiscard]] bool IsRequested() const;

    // Sleeps for the duration or until the stop is requested; returns true when
    // the stop was requested.
    bool WaitFor(std::chrono::milliseconds duration) const;

    // A descriptor that becomes readable once the stop is requested, for poll()
    // beside a socket or a pipe. Made on first call (an eventfd); -1 when none can be
    // made, and then callers fall back to IsRequested(). Never read from it.
    [[nodiscard]] int PollHandle() const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_requested = false;
    // Made at most once, under the mutex; it stays readable once signalled,
    // since nobody reads the count back.
    mutable FileDescriptor m_handle;
    mutable bool m_handleTried = false;
};
}  // namespace pellora
