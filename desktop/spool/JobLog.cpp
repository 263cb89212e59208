#include "desktop/spool/JobLog.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "common/Ascii.h"
#include "common/EventLog.h"
#include "common/FileDescriptor.h"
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

void AppendEscaped(std::string& line, std::string_view field)
{
    constexpr std::string_view kHex = "0123456789abcdef";
    for (const char c : field) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '\\':
            line += "\\\\";
            break;
        case '\t':
            line += "\\t";
            break;
        case '\n':
            line += "\\n";
            break;
        case '\r':
            line += "\\r";
            break;
        default:
            if (byte < 0x20 || byte == 0x7f) {
                line += "\\x";
                line += kHex[byte >> 4];
                line += kHex[byte & 0xf];
            } else {
                line += c;
            }
        }
    }
}

int HexDigit(char c)
{
    if (ascii::IsDigit(c)) {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

std::optional<std::string> Unescape(std::string_view field)
{
    std::string text;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\') {
            text += field[i];
            continue;
        }
        if (++i == field.size()) {
            return std::nullopt;
        }
        switch (field[i]) {
        case '\\':
            text += '\\';
            break;
        case 't':
            text += '\t';
            break;
        case 'n':
            text += '\n';
            break;
        case 'r':
            text += '\r';
            break;
        case 'x': {
            const int high = i + 1 < field.size() ? HexDigit(field[i + 1]) : -1;
            const int low = i + 2 < field.size() ? HexDigit(field[i + 2]) : -1;
            if (high < 0 || low < 0) {
                return std::nullopt;
            }
            text += static_cast<char>(high * 16 + low);
            i += 2;
            break;
        }
        default:
            return std::nullopt;
        }
    }
    return text;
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

// Opens the log for appending, creating it owner-only; a link in its place
// is refused.
FileDescriptor OpenForAppending(const std::filesystem::path& file)
{
    FileDescriptor fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kLogMode));
    if (!fd.IsValid()) {
        throw std::system_error(errno, std::generic_category(), "Cannot open " + file.string());
    }
    return fd;
}
}  // namespace

std::string JobLogLine(const JobLogEntry& entry)
{
    std::string line;
    const std::string bytes = std::to_string(entry.Bytes);
    const std::string_view error = std::string_view(entry.Error).substr(0, kMaxErrorText);
    const std::string_view fields[kFieldCount] = {entry.Time, entry.Site,   entry.Target, entry.Printer,
                                                  bytes,      entry.Copies, entry.Status, error};
    for (std::size_t i = 0; i < kFieldCount; ++i) {
        if (i > 0) {
            line += kSeparator;
        }
        AppendEscaped(line, fields[i]);
    }
    return line;
}

std::optional<JobLogEntry> ParseJobLogLine(std::string_view line)
{
    std::vector<std::string> fields;
    for (;;) {
        const std::size_t tab = line.find(kSeparator);
        std::optional<std::string> field = Unescape(line.substr(0, tab));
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

JobLog::JobLog(std::filesystem::path directory, std::uintmax_t maxBytes)
    : m_directory(std::move(directory)), m_maxBytes(maxBytes)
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

// The log opened for appending (made the real user's when it is new) and
// its size.
std::pair<FileDescriptor, std::uintmax_t> JobLog::Open() const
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
    return {std::move(fd), static_cast<std::uintmax_t>(info.st_size)};
}

void JobLog::Append(const std::vector<JobLogEntry>& entries) const
{
    const std::lock_guard writing(m_writing);
    // Opened once for all the entries of a message: a group of thousands of
    // members costs one open, not one per member.
    std::optional<std::pair<FileDescriptor, std::uintmax_t>> log;
    for (const JobLogEntry& entry : entries) {
        LogToStandardError(entry);
        const std::string line = JobLogLine(entry) + '\n';
        try {
            if (!log) {
                log = Open();
            }
            if (log->second + line.size() > m_maxBytes) {
                log.reset();
                std::filesystem::rename(File(), OlderFile());
                log = Open();
            }
            // O_APPEND: the line is one write, never split by another writer.
            if (!WriteAll(log->first.Get(), line)) {
                throw std::system_error(errno, std::generic_category(), "Cannot write " + File().string());
            }
            log->second += line.size();
        } catch (const std::exception& error) {
            log.reset();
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
