#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace pellora
{
// Runs work from the service's threads on the main (Qt) thread while the
// calling thread waits, one piece of work at a time for all callers, in the
// order it arrived. A handler that opens a modal dialog therefore holds up
// every other hand-off until it returns, even though the dialog's nested event
// loop keeps the main thread's event queue moving.
//
// At shutdown the main thread refuses new work and gives up work that has not
// started, so every waiting thread is released without the main thread having
// to run anything; only work that is running already (further down the main
// thread's own stack, in a nested event loop) finishes when it returns.
//
// Needs a QCoreApplication; work runs in its thread. Always held by
// std::shared_ptr, because queued events keep it alive.
class MainThreadHandOff : public std::enable_shared_from_this<MainThreadHandOff>
{
public:
    static std::shared_ptr<MainThreadHandOff> Create();

    MainThreadHandOff(const MainThreadHandOff&) = delete;
    MainThreadHandOff& operator=(const MainThreadHandOff&) = delete;
    ~MainThreadHandOff() = default;

    // Runs the work on the main thread and waits until it has run. Returns
    // false, without running it, when the hand-off is shut down or shuts down
    // before the work's turn came. An exception thrown by the work is thrown
    // here again. Called on the main thread itself, the work runs at once.
    bool Run(const std::function<void()>& work);

    // Main thread: refuses all further work and gives up the work still
    // queued; its callers return false at once.
    void Shutdown();

    [[nodiscard]] bool IsShutDown() const;
    // True while a piece of work runs on the main thread.
    [[nodiscard]] bool IsBusy() const;
    // Work waiting for its turn.
    [[nodiscard]] std::size_t QueuedCount() const;

private:
    MainThreadHandOff() = default;

    struct Task;
    static bool IsMainThread();
    void PostTurn();
    // Runs on the main thread for each posted turn: starts the next queued task
    // unless one is running.
    void RunNextTask();

    mutable std::mutex m_mutex;
    std::condition_variable m_finished;
    std::deque<std::shared_ptr<Task>> m_queue;
    bool m_busy = false;
    bool m_shutDown = false;
};
}  // namespace pellora
