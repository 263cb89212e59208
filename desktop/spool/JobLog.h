#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/FileDescriptor.h"
#include "desktop/jobs/JobSummary.h"
#include "desktop/spool/JobOutcome.h"

namespace pellora
{
// One line of the job log: a job of a binary message and what became of it.
struct JobLogEntry
{
    std::string Time;  // UTC, as 2026-12-17T17:40:00Z
    std::string Site;  // the site key of the page's origin
    std::string Target;
    std::string Printer;
    std::uint64_t Bytes = 0;
    std::string Copies;
    std::string Status;  // printed, failed, cancelled or refused
    std::string Error;   // the text the user was shown; empty when none

    bool operator==(const JobLogEntry&) const = default;
};

// The entry's line without its line end: the fields in the order above,
// separated by tabs. A backslash, tab, line end or other control character in
// a field (a page chooses the target, say) is written as a backslash escape,
// so an entry is always exactly one line.
std::string JobLogLine(const JobLogEntry& entry);
// The entry of a line JobLogLine wrote; nothing for any other line.
std::optional<JobLogEntry> ParseJobLogLine(std::string_view line);

// The entries for a binary message from the page of the site (its site key):
// one per outcome, with the target, bytes and copies read from the message.
std::vector<JobLogEntry> JobLogEntries(std::string_view site, std::string_view message,
                                       const std::vector<JobOutcome>& outcomes);
// The entry for one job of such a message, as it ends now.
JobLogEntry MakeJobLogEntry(std::string_view site, const JobSummary& summary, const JobOutcome& outcome);

// The job log "jobs.log" in the settings directory, readable by its owner
// only. When a line would take it past maxBytes it becomes "jobs.log.1"
// (replacing the older one) and a new log begins. Any thread: the spooler's
// lanes write their jobs' lines as they end, one writer at a time.
class JobLog
{
public:
    static constexpr std::uintmax_t kMaxBytes = std::uintmax_t{1024} * 1024;

    explicit JobLog(std::filesystem::path directory, std::uintmax_t maxBytes = kMaxBytes);

    [[nodiscard]] std::filesystem::path File() const;
    [[nodiscard]] std::filesystem::path OlderFile() const;

    // Appends the entries and writes each as a line on standard error. Never
    // throws: a log that cannot be written is reported on standard error.
    void Append(const std::vector<JobLogEntry>& entries) const;

    // The last `count` entries of both files, oldest first.
    [[nodiscard]] std::vector<JobLogEntry> Recent(std::size_t count) const;

private:
    [[nodiscard]] std::pair<FileDescriptor, std::uintmax_t> Open() const;

    std::filesystem::path m_directory;
    std::uintmax_t m_maxBytes;
    // One writer at a time, so that a rotation never meets another's line.
    mutable std::mutex m_writing;
};
}  // namespace pellora
