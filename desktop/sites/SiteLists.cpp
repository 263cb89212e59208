#include "desktop/sites/SiteLists.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "common/Ascii.h"
#include "common/AtomicFile.h"
#include "common/Error.h"
#include "common/FileDescriptor.h"
#include "common/Policy.h"
#include "desktop/sites/SiteConstants.h"

namespace pellora
{
namespace
{
// The lists tell other accounts which sites this user trusts: owner only.
constexpr mode_t kListFileMode = 0600;

Error SystemFailure(std::string_view action, const std::filesystem::path& path)
{
    const int error = errno;
    return Error(std::string(action) + " \"" + path.string() + "\": " + std::generic_category().message(error));
}

// Opens the list for reading and creates it empty when it is missing. O_CREAT
// without O_TRUNC leaves a file that appeared meanwhile as it is, and opening
// read-only keeps a list the user made read-only usable. A link in the list's
// place is refused, and a list readable by others is tightened.
FileDescriptor OpenOrCreate(const std::filesystem::path& path)
{
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kListFileMode));
    if (!file.IsValid()) {
        throw SystemFailure("Cannot open", path);
    }
    struct stat info
    {
    };
    if (::fstat(file.Get(), &info) == 0 && (info.st_mode & 077) != 0) {
        static_cast<void>(::fchmod(file.Get(), info.st_mode & kListFileMode));
    }
    return file;
}

std::string ReadContent(const FileDescriptor& file, const std::filesystem::path& path)
{
    std::string content;
    if (!ReadAll(file.Get(), content)) {
        throw SystemFailure("Cannot read", path);
    }
    return content;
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

// The message for a list that could not be replaced, naming the file the
// failed step worked on.
Error ReplaceFailure(const AtomicWriteError& error, const std::filesystem::path& list)
{
    const std::string path = list.string();
    const std::string temporary = error.Temporary().string();
    std::string what;
    switch (error.Step()) {
    case AtomicWriteStep::CreateTemporary:
        what = "Cannot create a temporary file for \"" + path + "\"";
        break;
    case AtomicWriteStep::SetMode:
        what = "Cannot set the mode of \"" + temporary + "\"";
        break;
    case AtomicWriteStep::Write:
        what = "Cannot write \"" + temporary + "\"";
        break;
    case AtomicWriteStep::Replace:
        what = "Cannot replace \"" + path + "\"";
        break;
    }
    return Error(what + ": " + error.SystemMessage());
}
}  // namespace

std::filesystem::path GetSiteListPath(const std::filesystem::path& settingsDirectory, SiteList list)
{
    return settingsDirectory / (list == SiteList::White ? sites::kWhiteListFileName : sites::kBlackListFileName);
}

std::vector<std::string> ReadSiteList(const std::filesystem::path& path)
{
    const FileDescriptor file = OpenOrCreate(path);
    return SplitLines(ReadContent(file, path));
}

std::vector<std::string> ReadSystemSiteList(const std::filesystem::path& path)
{
    return SplitLines(ReadPolicyFile(path));
}

bool SiteListContains(const std::vector<std::string>& lines, std::string_view key)
{
    return std::any_of(lines.begin(), lines.end(),
                       [key](const std::string& line) { return ascii::EqualsIgnoringCase(line, key); });
}

void AppendToSiteList(const std::filesystem::path& path, std::string_view key)
{
    std::vector<std::string> lines = ReadSiteList(path);
    lines.emplace_back(key);

    std::string content;
    for (const std::string& line : lines) {
        content += line;
        content += '\n';
    }
    // The new file takes the place of the old one whole, with its mode and,
    // when we run as root for a user, that user's ownership.
    try {
        WriteFileAtomically(path, content);
    } catch (const AtomicWriteError& error) {
        throw ReplaceFailure(error, path);
    }
}
}  // namespace pellora
