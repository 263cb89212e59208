#include "desktop/service/MainThreadHandOff.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <atomic>
#include <chrono>
#include <exception>
#include <thread>

namespace pellora
{
namespace
{
// How long a session thread watches for its handler to end before it sleeps:
// about what a wake-up from sleep costs on a desktop machine.
constexpr std::chrono::microseconds kHandOffSpin{50};
}  // namespace

struct MainThreadHandOff::Task
{
    enum class State
    {
        Queued,
        Running,
        Done,
        Cancelled,
    };

    // The caller's own function object: the caller waits until the task is done
    // or cancelled, and a cancelled task never runs.
    const std::function<void()>* Work = nullptr;
    // Changed under the hand-off's mutex; atomic so that the caller may also
    // watch it without the mutex for a moment before it sleeps.
    std::atomic<State> Progress{State::Queued};
    std::exception_ptr Failure;

    [[nodiscard]] bool HasEnded() const
    {
        const State state = Progress.load(std::memory_order_acquire);
        return state == State::Done || state == State::Cancelled;
    }
};

std::shared_ptr<MainThreadHandOff> MainThreadHandOff::Create()
{
    // The constructor is private so that every instance lives in a shared_ptr.
    return std::shared_ptr<MainThreadHandOff>(new MainThreadHandOff());
}

bool MainThreadHandOff::IsMainThread()
{
    const QCoreApplication* application = QCoreApplication::instance();
    return application != nullptr && QThread::currentThread() == application->thread();
}

bool MainThreadHandOff::Run(const std::function<void()>& work)
{
    if (IsMainThread()) {
        // Waiting for the main thread on the main thread would never end.
        work();
        return true;
    }
    if (QCoreApplication::instance() == nullptr) {
        return false;
    }

    const auto task = std::make_shared<Task>();
    task->Work = &work;
    {
        std::lock_guard lock(m_mutex);
        if (m_shutDown) {
            return false;
        }
        m_queue.push_back(task);
    }
    PostTurn();

    // Most handlers answer within microseconds. Watching for the end a little
    // while saves the waiting thread a wake-up from sleep, which costs more
    // than a quick handler itself; a longer handler (a dialog, printing) finds
    // the thread asleep as before.
    const auto spinEnd = std::chrono::steady_clock::now() + kHandOffSpin;
    while (!task->HasEnded() && std::chrono::steady_clock::now() < spinEnd) {
        std::this_thread::yield();
    }

    std::unique_lock lock(m_mutex);
    m_finished.wait(lock, [&task] { return task->HasEnded(); });
    if (task->Progress == Task::State::Cancelled) {
        return false;
    }
    if (task->Failure) {
        std::rethrow_exception(task->Failure);
    }
    return true;
}

void MainThreadHandOff::PostTurn()
{
    // The event holds the hand-off alive; an event that finds nothing to do (the
    // task was given up, or another task is running) is harmless.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [self = shared_from_this()] { self->RunNextTask(); }, Qt::QueuedConnection);
}

void MainThreadHandOff::RunNextTask()
{
    std::shared_ptr<Task> task;
    {
        std::lock_guard lock(m_mutex);
        // While a task runs, its handler may spin a nested event loop (a modal
        // dialog) that delivers this turn; the next task then waits for the
        // running one, which posts a new turn when it ends.
        if (m_busy || m_queue.empty()) {
            return;
        }
        task = m_queue.front();
        m_queue.pop_front();
        task->Progress = Task::State::Running;
        m_busy = true;
    }

    try {
        (*task->Work)();
    } catch (...) {
        // Exceptions must not cross Qt's event loop; the caller gets it back.
        task->Failure = std::current_exception();
    }

    bool moreQueued = false;
    {
        std::lock_guard lock(m_mutex);
        task->Progress = Task::State::Done;
        m_busy = false;
        moreQueued = !m_queue.empty();
    }
    m_finished.notify_all();
    if (moreQueued) {
        PostTurn();
    }
}

void MainThreadHandOff::Shutdown()
{
    {
        std::lock_guard lock(m_mutex);
        m_shutDown = true;
        for (const std::shared_ptr<Task>& task : m_queue) {
            task->Progress = Task::State::Cancelled;
        }
        m_queue.clear();
    }
    m_finished.notify_all();
}

bool MainThreadHandOff::IsShutDown() const
{
    std::lock_guard lock(m_mutex);
    return m_shutDown;
}

bool MainThreadHandOff::IsBusy() const
{
    std::lock_guard lock(m_mutex);
    return m_busy;
}

std::size_t MainThreadHandOff::QueuedCount() const
{
    std::lock_guard lock(m_mutex);
    return m_queue.size();
}
}  // namespace pellora
