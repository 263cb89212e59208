#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace pellora
{
// A stop request that a waiting thread can sleep on: a pause ends at once when
// the stop is requested, so shutting down never waits out a poll period.
class StopSignal
{
public:
    void Request();
    [[nodiscard]] bool IsRequested() const;

    // Sleeps for the duration or until the stop is requested; returns true when
    // the stop was requested.
    bool WaitFor(std::chrono::milliseconds duration) const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_requested = false;
};
}  // namespace pellora
