#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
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
// separated by tabs, each escaped as EscapeLogText does (common/LogText.h): a
// backslash, tab, line end, other control character, bidirectional control or
// byte of invalid UTF-8 in a field (a page chooses the target, say) is
// written as a backslash escape, so an entry is always exactly one line and
// shows what the page sent. The error text is cut at 4096 bytes.
std::string JobLogLine(const JobLogEntry& entry);
// The entry of a line JobLogLine wrote (the fields' bytes as they were, also
// from logs written before bidirectional controls were escaped); nothing for
// any other line.
std::optional<JobLogEntry> ParseJobLogLine(std::string_view line);

// The entries for a binary message from the page of the site (its site key):
// one per outcome, with the target, bytes and copies read from the message.
std::vector<JobLogEntry> JobLogEntries(std::string_view site, std::string_view message,
                                       const std::vector<JobOutcome>& outcomes);
// The entry for one job of such a message, as it ends now.
JobLogEntry MakeJobLogEntry(std::string_view site, const JobSummary& summary, const JobOutcome& outcome);

// The job log "jobs.log" in the settings directory, readable by its owner
// only. When it holds kMaxFileLines entries, or a line would take it past
// kMaxFileBytes, it becomes "jobs.log.1" (replacing the older one) and a new
// log begins. So the two files always keep the last 10,000 entries or more
// (up to 20,000) when those fit in 4 MiB, else at least the last 4 MiB of
// entries, and never take more than 8 MiB together. Any thread: the spooler's lanes write their jobs' lines as they
// end, one writer at a time.
class JobLog
{
public:
    static constexpr std::uintmax_t kMaxFileBytes = std::uintmax_t{4} * 1024 * 1024;
    static constexpr std::uintmax_t kMaxFileLines = 10000;

    explicit JobLog(std::filesystem::path directory);

    [[nodiscard]] std::filesystem::path File() const;
    [[nodiscard]] std::filesystem::path OlderFile() const;

    // Appends the entries and writes each as a line on standard error. Never
    // throws: a log that cannot be written is reported on standard error.
    void Append(const std::vector<JobLogEntry>& entries) const;

    // The last `count` entries of both files, oldest first.
    [[nodiscard]] std::vector<JobLogEntry> Recent(std::size_t count) const;

private:
    // The log open for appending, with what it holds.
    struct OpenLog
    {
        FileDescriptor Descriptor;
        std::uintmax_t Bytes = 0;
        std::uintmax_t Lines = 0;
    };
    // What the log held when this object last wrote it, so that the lines
    // are counted again only when another writer changed the file.
    struct KnownFile
    {
        dev_t Device = 0;
        ino_t Inode = 0;
        std::uintmax_t Bytes = 0;
        std::uintmax_t Lines = 0;
    };

    [[nodiscard]] OpenLog Open() const;

    std::filesystem::path m_directory;
    // One writer at a time, so that a rotation never meets another's line;
    // it guards m_known too.
    mutable std::mutex m_writing;
    mutable std::optional<KnownFile> m_known;
};
}  // namespace pellora
