#include "desktop/sites/SiteLists.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "common/Ascii.h"
#include "common/Error.h"
#include "common/FileDescriptor.h"
#include "desktop/sites/SiteConstants.h"

namespace pellora
{
namespace
{
// New list files get the usual mode of a user's text file (umask applies).
constexpr mode_t kNewListFileMode = 0666;
constexpr std::size_t kReadChunkSize = 4096;

Error SystemFailure(std::string_view action, const std::string& path)
{
    const int error = errno;
    return Error(std::string(action) + " \"" + path + "\": " + std::generic_category().message(error));
}

// Opens the list for reading and creates it empty when it is missing. O_CREAT
// without O_TRUNC leaves a file that appeared meanwhile as it is, and opening
// read-only keeps a list the user made read-only usable.
FileDescriptor OpenOrCreate(const std::string& path)
{
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, kNewListFileMode));
    if (!file.IsValid()) {
        throw SystemFailure("Cannot open", path);
    }
    return file;
}

std::string ReadAll(const FileDescriptor& file, const std::string& path)
{
    std::string content;
    char buffer[kReadChunkSize];
    for (;;) {
        const ssize_t count = ::read(file.Get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw SystemFailure("Cannot read", path);
        }
        if (count == 0) {
            return content;
        }
        content.append(buffer, static_cast<std::size_t>(count));
    }
}

void WriteAll(const FileDescriptor& file, std::string_view bytes, const std::string& path)
{
    if (!pellora::WriteAll(file.Get(), bytes)) {
        throw SystemFailure("Cannot write", path);
    }
}

std::vector<std::string> SplitLines(std::string_view content)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < content.size()) {
        const std::size_t end = content.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines.emplace_back(content.substr(start));
            break;
        }
        lines.emplace_back(content.substr(start, end - start));
        start = end + 1;
        if (content[end] == '\r' && start < content.size() && content[start] == '\n') {
            ++start;
        }
    }
    return lines;
}

// A temporary file beside the list; removed again unless it replaced the list.
class ReplacementFile
{
public:
    explicit ReplacementFile(const std::string& path)
    {
        const std::filesystem::path target(path);
        std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
        m_file.Reset(::mkostemp(pattern.data(), O_CLOEXEC));
        if (!m_file.IsValid()) {
            throw SystemFailure("Cannot create a temporary file for", path);
        }
        m_path = std::move(pattern);
    }
    ~ReplacementFile()
    {
        if (!m_committed) {
            ::unlink(m_path.c_str());
        }
    }
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    [[nodiscard]] const FileDescriptor& File() const noexcept { return m_file; }
    [[nodiscard]] const std::string& Path() const noexcept { return m_path; }

    // Closes the file and puts it in place of the target in one step.
    void Replace(const std::string& target)
    {
        if (::fsync(m_file.Get()) != 0 || ::close(m_file.Release()) != 0) {
            throw SystemFailure("Cannot write", m_path);
        }
        if (::rename(m_path.c_str(), target.c_str()) != 0) {
            throw SystemFailure("Cannot replace", target);
        }
        m_committed = true;
    }

private:
    FileDescriptor m_file;
    std::string m_path;
    bool m_committed = false;
};
}  // namespace

std::string GetSiteListPath(std::string_view settingsDirectory, SiteList list)
{
    const std::string_view name =
        list == SiteList::White ? constants::kWhiteListFileName : constants::kBlackListFileName;
    return std::string(settingsDirectory) + std::string(name);
}

std::vector<std::string> ReadSiteList(const std::string& path)
{
    const FileDescriptor file = OpenOrCreate(path);
    return SplitLines(ReadAll(file, path));
}

bool SiteListContains(const std::vector<std::string>& lines, std::string_view key)
{
    return std::any_of(lines.begin(), lines.end(),
                       [key](const std::string& line) { return ascii::EqualsIgnoringCase(line, key); });
}

void AppendToSiteList(const std::string& path, std::string_view key)
{
    const FileDescriptor current = OpenOrCreate(path);
    struct stat status = {};
    if (::fstat(current.Get(), &status) != 0) {
        throw SystemFailure("Cannot read", path);
    }
    std::vector<std::string> lines = SplitLines(ReadAll(current, path));
    lines.emplace_back(key);

    std::string content;
    for (const std::string& line : lines) {
        content += line;
        content += '\n';
    }

    ReplacementFile replacement(path);
    WriteAll(replacement.File(), content, replacement.Path());
    // The new file takes the place of the old one, so it keeps the old one's
    // mode and, when we run as root for a user, that user's ownership.
    if (::fchmod(replacement.File().Get(), status.st_mode & 07777) != 0) {
        throw SystemFailure("Cannot set the mode of", replacement.Path());
    }
    if (::geteuid() == 0) {
        static_cast<void>(::fchown(replacement.File().Get(), status.st_uid, status.st_gid));
    }
    replacement.Replace(path);
}
}  // namespace pellora
