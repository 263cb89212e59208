#pragma once

#include <deque>
#include <functional>
#include <mutex>

#include "common/FileDescriptor.h"

namespace pellora
{
// Calls that other threads hand to the application's main thread. The main
// thread waits on WakeFd() (readable while calls are waiting) together with
// its other events, so an idle daemon sleeps without periodic wake-ups.
class MainThreadQueue
{
public:
    MainThreadQueue();  // throws Error when the event descriptor cannot be made
    MainThreadQueue(const MainThreadQueue&) = delete;
    MainThreadQueue& operator=(const MainThreadQueue&) = delete;

    // Any thread: queues the call and wakes the main thread.
    void Post(std::function<void()> call);

    [[nodiscard]] int WakeFd() const noexcept { return m_event.Get(); }

    // Main thread: runs the waiting calls in the order they were posted.
    void RunPending();

private:
    FileDescriptor m_event;
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_calls;
};
}  // namespace pellora
