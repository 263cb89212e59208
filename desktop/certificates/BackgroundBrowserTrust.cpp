/*
 * Runs the browser trust installation on its own thread and publishes the outcome through a state
 * shared with the owner. The thread calls the callback first, then stores the result and sets Done
 * under the mutex, which wakes WaitFor. Destruction requests a stop and then joins or detaches.
 */
#include "desktop/certificates/BackgroundBrowserTrust.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <utility>

#include "common/StopSignal.h"

namespace pellora
{
// Shared with the thread, so that a thread left running at destruction still
// has everything it writes to.
struct BackgroundBrowserTrust::State
{
    StopSignal Stop;
    mutable std::mutex Mutex;
    mutable std::condition_variable Ended;
    bool Done = false;
    Outcome Result;
};

BackgroundBrowserTrust::BackgroundBrowserTrust(Finished finished) : m_state(std::make_shared<State>())
{
    m_thread = std::thread([state = m_state, finished = std::move(finished)] {
        Outcome outcome;
        try {
            outcome.Report = InstallBrowserTrust(&state->Stop);
        } catch (const std::exception& error) {
            outcome.Error = error.what();
        }
        // Called without the mutex held, so a slow callback does not block Result; an exception
        // leaving the thread would end the program.
        if (finished) {
            try {
                finished(outcome);
            } catch (...) {
                // Only a report of what was done: nothing to undo.
            }
        }
        const std::lock_guard lock(state->Mutex);
        state->Result = std::move(outcome);
        state->Done = true;
        state->Ended.notify_all();
    });
}

BackgroundBrowserTrust::~BackgroundBrowserTrust()
{
    m_state->Stop.Request();
    // A std::thread destroyed while joinable terminates the program, so one of the two calls must
    // happen.
    if (WaitFor(kStopPatience)) {
        m_thread.join();
    } else {
        m_thread.detach();
    }
}

bool BackgroundBrowserTrust::WaitFor(std::chrono::milliseconds patience) const
{
    std::unique_lock lock(m_state->Mutex);
    return m_state->Ended.wait_for(lock, patience, [this] { return m_state->Done; });
}

BackgroundBrowserTrust::Outcome BackgroundBrowserTrust::Result() const
{
    const std::lock_guard lock(m_state->Mutex);
    return m_state->Result;
}
}  // namespace pellora
