#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "common/StopSignal.h"
#include "desktop/spool/SpoolTask.h"

namespace pellora
{
// Runs print jobs beside each other, one lane per printer: a lane runs its
// tasks one at a time in the order they arrived, so a page's jobs for one
// printer keep their order, while a printer that stalls (or a document that
// converts) holds up only its own lane.
//
// At most kMaxBusyLanes lanes run at once, on as many worker threads made as
// they are needed; further lanes wait for a free worker in the order they
// became ready, each taking one task per turn. A lane exists only while it
// has tasks, so no number of printers leaves threads or memory behind.
//
// Any thread may submit. Stop (or the destructor) ends it: tasks that have
// not started are cancelled, running ones see the stop signal.
class Spooler
{
public:
    static constexpr std::size_t kMaxBusyLanes = 16;

    explicit Spooler(std::size_t maxBusyLanes = kMaxBusyLanes);
    // Stops, then waits for the workers; a task that ignores the stop signal
    // keeps this waiting (Stop with a patience first to find out).
    ~Spooler();
    Spooler(const Spooler&) = delete;
    Spooler& operator=(const Spooler&) = delete;

    // Any thread: queues the task on the lane of that name. Once the spooler
    // is stopping the task is cancelled at once, on this thread.
    void Submit(const std::string& lane, std::unique_ptr<SpoolTask> task);

    // Any thread but a worker's: cancels every task that has not started,
    // requests the stop of the running ones and waits at most the patience
    // (milliseconds::max(): without end) for them to end. Returns true when no task runs any more; false when one
    // still runs after the patience (its work ignored the stop so far).
    bool Stop(std::chrono::milliseconds patience);

    // Requested once Stop was called: work that is not a task (a question
    // before a job is queued, say) can end early too.
    [[nodiscard]] const StopSignal& Stopping() const noexcept;

    // Tasks running right now, and tasks waiting in their lanes.
    [[nodiscard]] std::size_t RunningCount() const;
    [[nodiscard]] std::size_t QueuedCount() const;

private:
    class Core;
    std::unique_ptr<Core> m_core;
};
}  // namespace pellora
