#pragma once

#include <functional>
#include <future>
#include <memory>
#include <string>

#include "desktop/jobs/ClientJob.h"
#include "desktop/jobs/JobSummary.h"
#include "desktop/printing/PrintDestination.h"
#include "desktop/spool/JobOutcome.h"
#include "desktop/spool/SpoolTask.h"
#include "desktop/unpacking/FileGroup.h"

namespace pellora
{
class JobLog;
class LastPrinter;

// What every print task of the program shares; it outlives the tasks.
struct PrintTaskContext
{
    // Shows a job's failure to the local user. Called on a lane's worker; must
    // return at once, without waiting for the user.
    std::function<void(const std::string& text)> ShowFailure;
    // Where each task's line goes when it ended; may be empty.
    std::shared_ptr<JobLog> Log;
    // Set to the printer of a file job once it ended (the print dialog opens
    // on it next).
    LastPrinter* DialogPrinter = nullptr;
};

// One job of a page's message, admitted and ready for its lane: decoded,
// resolved, allowed, its files unpacked, its destination found.
struct AdmittedJob
{
    std::string Origin;  // the page's, for the event log
    std::string Site;    // its site key, for the job log
    // May view into a message that the caller keeps until the outcome is there.
    ClientJob Job;
    PrintDestination Destination;
    UnpackedFileGroup Files;
    JobSummary Summary;
    std::string Printer;  // what the outcome names
};

// Prints an admitted job
// (Run) or gives it up (Cancel), then writes its line to the job log and
// hands the outcome to whoever waits for it. The job's temporary files are
// removed before the outcome is given.
class PrintTask final : public SpoolTask
{
public:
    PrintTask(const PrintTaskContext& context, AdmittedJob job);

    // Once; ready when the job ended.
    [[nodiscard]] std::future<JobOutcome> Outcome() { return m_outcome.get_future(); }

    void Run(const StopSignal& stop) noexcept override;
    void Cancel() noexcept override;

private:
    JobOutcome Print(const StopSignal& stop);
    void Finish(const JobOutcome& outcome) noexcept;

    const PrintTaskContext& m_context;
    AdmittedJob m_job;
    std::promise<JobOutcome> m_outcome;
};
}  // namespace pellora
