#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "desktop/jobs/JobError.h"

namespace pellora
{
enum class JobStatus
{
    Printed,    // handed to the scheduler or written to the network printer
    Failed,     // any error
    Cancelled,  // the user cancelled the print dialog
    Refused,    // the site may not print
};

// What became of one job of a binary message, as the page may learn it.
struct JobOutcome
{
    JobStatus Status = JobStatus::Failed;
    // The text the local user was shown (or, for a job refused or dropped
    // without a box, would have been shown), UTF-8; empty when none.
    std::string Message;
    std::string Printer;  // the printer's name where known, else empty
    // What a page can act on: None when printed, else why not.
    FailureReason Reason = FailureReason::None;

    bool operator==(const JobOutcome&) const = default;
};

// "printed", "failed", "cancelled" or "refused".
const char* JobStatusName(JobStatus status);

// The text message that tells a page the outcome of member `member` (0 for a
// single job) of its binary message number `seq`: one JSON object with the
// keys event ("job"), seq, member, status, reason, message and printer.
std::string JobEventText(std::uint64_t seq, std::size_t member, const JobOutcome& outcome);
}  // namespace pellora
