#include "desktop/spool/PrintTask.h"

#include <exception>
#include <utility>

#include "common/EventLog.h"
#include "desktop/jobs/JobRefused.h"
#include "desktop/printing/JobCancelled.h"
#include "desktop/printing/PrintingConstants.h"
#include "desktop/spool/JobLog.h"
#include "desktop/spool/LastPrinter.h"

namespace pellora
{
PrintTask::PrintTask(const PrintTaskContext& context, AdmittedJob job) : m_context(context), m_job(std::move(job))
{
}

void PrintTask::Run(const StopSignal& stop) noexcept
{
    JobOutcome outcome;
    try {
        outcome = Print(stop);
    } catch (const std::exception& error) {
        outcome = {JobStatus::Failed, PageMessageOf(error), m_job.Printer, ReasonOf(error)};
    }
    Finish(outcome);
}

JobOutcome PrintTask::Print(const StopSignal& stop)
{
    try {
        PrintJob(m_job.Job, m_job.Destination, stop);
    } catch (const JobCancelled& cancelled) {
        // The program is closing: nobody is left to read a box.
        return {JobStatus::Failed, cancelled.what(), m_job.Printer, FailureReason::Quit};
    } catch (const std::exception& error) {
        if (dynamic_cast<const JobRefused*>(&error) != nullptr) {
            LogEvent(m_job.Origin, "refused a print job", error.what());
        }
        const FailureReason reason = ReasonOf(error);
        if (m_job.Job.FileType() != PrintFileType::Raw && reason != FailureReason::PrinterNotFound &&
            m_context.DialogPrinter != nullptr) {
            m_context.DialogPrinter->Set(m_job.Destination.Queue);
        }
        if (m_context.ShowFailure) {
            m_context.ShowFailure(error.what());
        }
        return {JobStatus::Failed, PageMessageOf(error), m_job.Printer, reason};
    }
    // The print dialog opens on the printer of the last file job.
    if (m_job.Job.FileType() != PrintFileType::Raw && m_context.DialogPrinter != nullptr) {
        m_context.DialogPrinter->Set(m_job.Destination.Queue);
    }
    return {JobStatus::Printed, {}, m_job.Printer};
}

void PrintTask::Cancel() noexcept
{
    Finish({JobStatus::Failed, printing::kProgramClosed, m_job.Printer, FailureReason::Quit});
}

void PrintTask::Finish(const JobOutcome& outcome) noexcept
{
    // Gone before the page hears of the outcome, so a page that was told its
    // job ended finds nothing of it left on the disk.
    {
        const UnpackedFileGroup removed = std::move(m_job.Files);
    }
    if (m_context.Log) {
        m_context.Log->Append({MakeJobLogEntry(m_job.Site, m_job.Summary, outcome)});
    }
    try {
        m_outcome.set_value(outcome);
    } catch (const std::future_error&) {
        // Given already; a task ends once.
    }
}
}  // namespace pellora
