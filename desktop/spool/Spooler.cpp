#include "desktop/spool/Spooler.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/EventLog.h"

namespace pellora
{
// What the spooler's workers and its callers share, all under one mutex.
//
// Why stopping cannot hang on the spooler itself: a worker waits only for a
// ready lane or the stop (both under the condition below), and Stop wakes
// every waiting worker; no lock is held while a task runs, so a task that
// submits or reports never meets a held lock. Only a running task can keep
// Stop waiting, and only for the patience it was given.
class Spooler::Core
{
public:
    explicit Core(std::size_t maxBusyLanes) : m_maxBusyLanes(maxBusyLanes == 0 ? 1 : maxBusyLanes) {}

    void Submit(const std::string& name, std::unique_ptr<SpoolTask> task)
    {
        std::unique_lock lock(m_mutex);
        if (m_stopping) {
            lock.unlock();
            task->Cancel();
            return;
        }
        Lane& lane = m_lanes[name];
        lane.Tasks.push_back(std::move(task));
        ++m_queued;
        if (!lane.Busy && lane.Tasks.size() == 1) {
            m_ready.push_back(name);
        }
        // A worker for every ready lane, up to the limit; lanes beyond it wait
        // for the next worker that is done with its task.
        if (m_ready.size() > m_idleWorkers && m_workers.size() < m_maxBusyLanes) {
            StartWorker();
        }
        m_workReady.notify_one();
    }

    bool Stop(std::chrono::milliseconds patience)
    {
        std::vector<std::unique_ptr<SpoolTask>> cancelled;
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
            for (auto lane = m_lanes.begin(); lane != m_lanes.end();) {
                for (std::unique_ptr<SpoolTask>& task : lane->second.Tasks) {
                    cancelled.push_back(std::move(task));
                }
                lane->second.Tasks.clear();
                // A busy lane stays until its worker is done with it.
                lane = lane->second.Busy ? std::next(lane) : m_lanes.erase(lane);
            }
            m_ready.clear();
            m_queued = 0;
        }
        m_stop.Request();
        m_workReady.notify_all();
        // In the order they arrived, outside the lock: cancelling reports.
        for (std::unique_ptr<SpoolTask>& task : cancelled) {
            task->Cancel();
            task.reset();
        }
        std::unique_lock lock(m_mutex);
        const auto ended = [this] {
            return m_running == 0;
        };
        if (patience == std::chrono::milliseconds::max()) {
            m_taskEnded.wait(lock, ended);
            return true;
        }
        return m_taskEnded.wait_for(lock, patience, ended);
    }

    // When the spooler goes, after Stop: every worker ends once its task has.
    void JoinWorkers()
    {
        std::vector<std::thread> workers;
        {
            std::lock_guard lock(m_mutex);
            workers.swap(m_workers);
        }
        for (std::thread& worker : workers) {
            worker.join();
        }
    }

    [[nodiscard]] const StopSignal& Stopping() const noexcept { return m_stop; }

    [[nodiscard]] std::size_t RunningCount() const
    {
        std::lock_guard lock(m_mutex);
        return m_running;
    }

    [[nodiscard]] std::size_t QueuedCount() const
    {
        std::lock_guard lock(m_mutex);
        return m_queued;
    }

private:
    struct Lane
    {
        std::deque<std::unique_ptr<SpoolTask>> Tasks;
        bool Busy = false;  // a worker runs its first task
    };

    // Under the mutex.
    void StartWorker()
    {
        try {
            m_workers.emplace_back([this] { Work(); });
        } catch (const std::system_error& error) {
            // Out of threads: the lane waits for a worker that exists already.
            LogEvent("spooler", "could not start a worker", error.what());
        }
    }

    void Work()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            ++m_idleWorkers;
            m_workReady.wait(lock, [this] { return m_stopping || !m_ready.empty(); });
            --m_idleWorkers;
            if (m_ready.empty()) {
                return;  // stopping, and nothing is left to run
            }
            const std::string name = std::move(m_ready.front());
            m_ready.pop_front();
            Lane& lane = m_lanes.at(name);
            std::unique_ptr<SpoolTask> task = std::move(lane.Tasks.front());
            lane.Tasks.pop_front();
            --m_queued;
            lane.Busy = true;
            ++m_running;

            lock.unlock();
            task->Run(m_stop);
            task.reset();
            lock.lock();

            --m_running;
            // Only this worker removes a busy lane, and the map keeps
            // references valid while others are added.
            Lane& done = m_lanes.at(name);
            done.Busy = false;
            if (done.Tasks.empty()) {
                m_lanes.erase(name);
            } else {
                // Behind the lanes that waited meanwhile: one task per turn.
                m_ready.push_back(name);
            }
            m_taskEnded.notify_all();
        }
    }

    const std::size_t m_maxBusyLanes;
    StopSignal m_stop;

    mutable std::mutex m_mutex;
    std::condition_variable m_workReady;  // a lane became ready, or the stop
    std::condition_variable m_taskEnded;
    std::unordered_map<std::string, Lane> m_lanes;
    std::deque<std::string> m_ready;  // lanes with tasks and no worker, oldest first
    std::vector<std::thread> m_workers;
    std::size_t m_idleWorkers = 0;
    std::size_t m_running = 0;
    std::size_t m_queued = 0;
    bool m_stopping = false;
};

Spooler::Spooler(std::size_t maxBusyLanes) : m_core(std::make_unique<Core>(maxBusyLanes))
{
}

Spooler::~Spooler()
{
    m_core->Stop(std::chrono::milliseconds::max());
    m_core->JoinWorkers();
}

void Spooler::Submit(const std::string& lane, std::unique_ptr<SpoolTask> task)
{
    m_core->Submit(lane, std::move(task));
}

bool Spooler::Stop(std::chrono::milliseconds patience)
{
    return m_core->Stop(patience);
}

const StopSignal& Spooler::Stopping() const noexcept
{
    return m_core->Stopping();
}

std::size_t Spooler::RunningCount() const
{
    return m_core->RunningCount();
}

std::size_t Spooler::QueuedCount() const
{
    return m_core->QueuedCount();
}
}  // namespace pellora
