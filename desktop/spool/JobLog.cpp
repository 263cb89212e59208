#include "desktop/spool/JobLog.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "common/EventLog.h"
#include "common/FileDescriptor.h"
#include "common/LogText.h"
#include "common/UserAccount.h"
#include "desktop/jobs/JobSummary.h"

namespace pellora
{
namespace
{
constexpr std::string_view kFileName = "jobs.log";
constexpr std::string_view kOlderFileName = "jobs.log.1";
// Which sites print what, on which printer: for the user's eyes only.
constexpr mode_t kLogMode = 0600;
constexpr char kSeparator = '\t';
constexpr std::size_t kFieldCount = 8;
// Error texts may carry what a page sent; a log line stays readable.
constexpr std::size_t kMaxErrorText = 4096;

bool IsContinuationByte(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The first `size` bytes of the text, or fewer so that the cut does not split
// a UTF-8 character (which the log would show as escaped bytes).
std::string_view CutAtCharacter(std::string_view text, std::size_t size)
{
    if (text.size() <= size) {
        return text;
    }
    // Back to the first byte of the character the cut falls in: at most three
    // continuation bytes, more are no character anyway.
    std::size_t cut = size;
    while (cut > 0 && size - cut < 3 && IsContinuationByte(text[cut])) {
        --cut;
    }
    return text.substr(0, IsContinuationByte(text[cut]) ? size : cut);
}

// The entry as one event line on standard error.
void LogToStandardError(const JobLogEntry& entry)
{
    std::string what = "job for " + (entry.Target.empty() ? std::string("an unknown target") : entry.Target);
    what += " (";
    if (!entry.Printer.empty()) {
        what += entry.Printer + ", ";
    }
    what += std::to_string(entry.Bytes) + " bytes, copies " + (entry.Copies.empty() ? "-" : entry.Copies) + ") " +
            entry.Status;
    LogEvent(entry.Site, what, entry.Error);
}

std::vector<JobLogEntry> ReadEntries(const std::filesystem::path& file)
{
    std::vector<JobLogEntry> entries;
    std::ifstream in(file, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (std::optional<JobLogEntry> entry = ParseJobLogLine(line)) {
            entries.push_back(std::move(*entry));
        }
    }
    return entries;
}

// Opens the log for appending (and for counting its lines), creating it
// owner-only; a link in its place is refused.
FileDescriptor OpenForAppending(const std::filesystem::path& file)
{
    FileDescriptor fd(::open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kLogMode));
    if (!fd.IsValid()) {
        throw std::system_error(errno, std::generic_category(), "Cannot open " + file.string());
    }
    return fd;
}

// The line ends in the open log, read from its start.
std::uintmax_t CountLines(int fd, const std::filesystem::path& file)
{
    std::array<char, 65536> chunk{};
    std::uintmax_t lines = 0;
    for (off_t offset = 0;;) {
        const ssize_t got = ::pread(fd, chunk.data(), chunk.size(), offset);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            throw std::system_error(errno, std::generic_category(), "Cannot read " + file.string());
        }
        if (got == 0) {
            return lines;
        }
        lines += static_cast<std::uintmax_t>(std::count(chunk.data(), chunk.data() + got, '\n'));
        offset += got;
    }
}
}  // namespace

std::string JobLogLine(const JobLogEntry& entry)
{
    std::string line;
    const std::string bytes = std::to_string(entry.Bytes);
    const std::string_view error = CutAtCharacter(entry.Error, kMaxErrorText);
    const std::string_view fields[kFieldCount] = {entry.Time, entry.Site,   entry.Target, entry.Printer,
                                                  bytes,      entry.Copies, entry.Status, error};
    for (std::size_t i = 0; i < kFieldCount; ++i) {
        if (i > 0) {
            line += kSeparator;
        }
        AppendLogText(line, fields[i]);
    }
    return line;
}

std::optional<JobLogEntry> ParseJobLogLine(std::string_view line)
{
    std::vector<std::string> fields;
    for (;;) {
        const std::size_t tab = line.find(kSeparator);
        std::optional<std::string> field = UnescapeLogText(line.substr(0, tab));
        if (!field) {
            return std::nullopt;
        }
        fields.push_back(std::move(*field));
        if (tab == std::string_view::npos) {
            break;
        }
        line.remove_prefix(tab + 1);
    }
    if (fields.size() != kFieldCount) {
        return std::nullopt;
    }
    JobLogEntry entry{fields[0], fields[1], fields[2], fields[3], 0, fields[5], fields[6], fields[7]};
    try {
        entry.Bytes = std::stoull(fields[4]);
    } catch (...) {
        return std::nullopt;
    }
    return entry;
}

std::vector<JobLogEntry> JobLogEntries(std::string_view site, std::string_view message,
                                       const std::vector<JobOutcome>& outcomes)
{
    const std::vector<JobSummary> summaries = SummariseJobMessage(message);
    std::vector<JobLogEntry> entries;
    entries.reserve(outcomes.size());
    for (std::size_t member = 0; member < outcomes.size(); ++member) {
        entries.push_back(
            MakeJobLogEntry(site, member < summaries.size() ? summaries[member] : JobSummary{}, outcomes[member]));
    }
    return entries;
}

JobLogEntry MakeJobLogEntry(std::string_view site, const JobSummary& summary, const JobOutcome& outcome)
{
    return {UtcTimestamp(),
            std::string(site),
            summary.Target,
            outcome.Printer,
            summary.Bytes,
            summary.Copies,
            JobStatusName(outcome.Status),
            outcome.Message};
}

JobLog::JobLog(std::filesystem::path directory) : m_directory(std::move(directory))
{
}

std::filesystem::path JobLog::File() const
{
    return m_directory / kFileName;
}

std::filesystem::path JobLog::OlderFile() const
{
    return m_directory / kOlderFileName;
}

// The log opened for appending (made the real user's when it is new), its
// size and its lines.
JobLog::OpenLog JobLog::Open() const
{
    struct stat info
    {
    };
    const bool isNew = ::lstat(File().c_str(), &info) != 0;
    FileDescriptor fd = OpenForAppending(File());
    if (isNew && IsRunningElevated()) {
        ChangeOwner(File().string(), GetRealUserName(), false);
    }
    if (::fstat(fd.Get(), &info) != 0) {
        throw std::system_error(errno, std::generic_category(), "Cannot read the size of " + File().string());
    }
    const auto bytes = static_cast<std::uintmax_t>(info.st_size);
    if (!m_known || m_known->Device != info.st_dev || m_known->Inode != info.st_ino || m_known->Bytes != bytes) {
        m_known = KnownFile{info.st_dev, info.st_ino, bytes, CountLines(fd.Get(), File())};
    }
    return {std::move(fd), bytes, m_known->Lines};
}

void JobLog::Append(const std::vector<JobLogEntry>& entries) const
{
    const std::lock_guard writing(m_writing);
    // Opened once for all the entries of a message: a group of thousands of
    // members costs one open, not one per member.
    std::optional<OpenLog> log;
    for (const JobLogEntry& entry : entries) {
        LogToStandardError(entry);
        const std::string line = JobLogLine(entry) + '\n';
        try {
            if (!log) {
                log = Open();
            }
            if (log->Lines >= kMaxFileLines || log->Bytes + line.size() > kMaxFileBytes) {
                log.reset();
                std::filesystem::rename(File(), OlderFile());
                log = Open();
            }
            // O_APPEND: the line is one write, never split by another writer.
            if (!WriteAll(log->Descriptor.Get(), line)) {
                throw std::system_error(errno, std::generic_category(), "Cannot write " + File().string());
            }
            log->Bytes += line.size();
            ++log->Lines;
            m_known->Bytes = log->Bytes;
            m_known->Lines = log->Lines;
        } catch (const std::exception& error) {
            log.reset();
            m_known.reset();
            LogEvent("job log", "lost an entry", error.what());
        }
    }
}

std::vector<JobLogEntry> JobLog::Recent(std::size_t count) const
{
    std::vector<JobLogEntry> entries = ReadEntries(OlderFile());
    std::vector<JobLogEntry> newer = ReadEntries(File());
    entries.insert(entries.end(), std::make_move_iterator(newer.begin()), std::make_move_iterator(newer.end()));
    if (entries.size() > count) {
        entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(count));
    }
    return entries;
}
}  // namespace pellora
