#pragma once

namespace pellora
{
class StopSignal;

// One piece of work for a lane of the spooler: a job to print. The spooler
// calls exactly one of Run and Cancel, on a thread of its own choosing, and
// destroys the task right after.
class SpoolTask
{
public:
    SpoolTask() = default;
    virtual ~SpoolTask() = default;
    SpoolTask(const SpoolTask&) = delete;
    SpoolTask& operator=(const SpoolTask&) = delete;

    // On a lane's worker: does the work. The stop is requested when the
    // spooler stops (the program closes); every wait inside must end soon
    // after that.
    virtual void Run(const StopSignal& stop) noexcept = 0;

    // Instead of Run, when the spooler stops before the task's turn came, or
    // was stopped already when the task arrived.
    virtual void Cancel() noexcept = 0;
};
}  // namespace pellora
