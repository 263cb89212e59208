#include "desktop/sites/SiteLists.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "common/Ascii.h"
#include "common/AtomicFile.h"
#include "common/Error.h"
#include "common/EventLog.h"
#include "common/FileDescriptor.h"
#include "common/Policy.h"
#include "desktop/sites/SiteConstants.h"
#include "desktop/sites/SitePermission.h"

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

constexpr std::string_view kReadingLogName = "sites";
// The most digits a port can have.
constexpr std::size_t kPortDigits = 5;

bool IsIPv6Address(std::string_view text)
{
    in6_addr address{};
    return ::inet_pton(AF_INET6, std::string(text).c_str(), &address) == 1;
}

// The readings of an IPv6 address written without brackets ("::1:8443", as
// older versions wrote keys): the whole text, and, when the last group is a
// number, the text before it with that port. Nothing when the text is not of
// that form (at most one ":" in its host and port, or brackets).
std::optional<std::vector<SiteAddress>> UnbracketedIPv6(std::string_view text)
{
    std::string scheme;
    if (const std::size_t schemeEnd = text.find("://"); schemeEnd != std::string_view::npos) {
        scheme = ascii::ToLower(text.substr(0, schemeEnd));
        text.remove_prefix(schemeEnd + 3);
    }
    text = text.substr(0, text.find_first_of("/?#"));
    if (text.starts_with('[') || std::count(text.begin(), text.end(), ':') < 2) {
        return std::nullopt;
    }
    std::vector<SiteAddress> readings;
    if (IsIPv6Address(text)) {
        readings.push_back({scheme, "[" + ascii::ToLower(text) + "]", std::nullopt});
    }
    const std::size_t colon = text.rfind(':');
    const std::string_view port = text.substr(colon + 1);
    if (!port.empty() && port.size() <= kPortDigits && std::all_of(port.begin(), port.end(), ascii::IsDigit) &&
        IsIPv6Address(text.substr(0, colon))) {
        readings.push_back({scheme, "[" + ascii::ToLower(text.substr(0, colon)) + "]", ascii::ParseInteger(port)});
    }
    return readings;
}

std::string Join(const std::vector<std::string>& keys, std::string_view separator)
{
    std::string text;
    for (const std::string& key : keys) {
        text += (text.empty() ? "" : std::string(separator)) + key;
    }
    return text;
}

// What has been logged of each list: the content it was about. The lists are
// read at each connection and job; a reading is logged once for each content.
class LoggedReadings
{
public:
    // True the first time this content of the file is seen.
    bool IsNew(const std::filesystem::path& file, std::size_t content)
    {
        const std::lock_guard lock(m_mutex);
        auto [entry, added] = m_contents.try_emplace(file.string(), content);
        if (!added && entry->second == content) {
            return false;
        }
        entry->second = content;
        return true;
    }

private:
    std::mutex m_mutex;
    std::map<std::string, std::size_t> m_contents;
};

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
    return settingsDirectory / (list == SiteList::Allow ? sites::kWhiteListFileName : sites::kBlackListFileName);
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

SiteListLine ReadSiteListLine(std::string_view line, SiteList list)
{
    std::vector<SiteAddress> addresses;
    std::optional<std::vector<SiteAddress>> unbracketed;
    try {
        unbracketed = UnbracketedIPv6(ascii::TrimBlanksAndControls(line));
        addresses = unbracketed ? *unbracketed : std::vector<SiteAddress>{ParseSiteAddress(line)};
    } catch (const ConversionError& error) {
        return {{}, std::string("as no site: ") + error.what()};
    }
    std::vector<std::string> keys;
    const auto add = [&keys](std::string key) {
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
            keys.push_back(std::move(key));
        }
    };
    for (const SiteAddress& address : addresses) {
        add(SiteKeyOf(address));
        if (address.Scheme.empty() && address.Port && (*address.Port == 443 || *address.Port == 80)) {
            add(address.Host);
        }
    }
    if (keys.empty()) {
        return {{}, "as no site"};
    }
    if (unbracketed && unbracketed->size() > 1 && list == SiteList::Allow) {
        // Either reading could let a site print that the user never allowed.
        return {{}, "as no site: it may name " + Join(keys, " or ") + "; write the one meant with its brackets"};
    }
    if (keys.size() == 1 && (keys.front().empty() || ascii::EqualsIgnoringCase(keys.front(), line))) {
        return {std::move(keys), {}};
    }
    std::string reading = "as " + Join(keys, " and ");
    return {std::move(keys), std::move(reading)};
}

bool SiteListNames(const std::filesystem::path& file, const std::vector<std::string>& lines, SiteList list,
                   std::string_view key)
{
    static LoggedReadings logged;
    const bool log = logged.IsNew(file, std::hash<std::string>{}(Join(lines, "\n")));
    bool named = false;
    for (std::size_t number = 0; number < lines.size(); ++number) {
        const SiteListLine read = ReadSiteListLine(lines[number], list);
        named = named || std::any_of(read.Keys.begin(), read.Keys.end(), [key](const std::string& listed) {
                    return ascii::EqualsIgnoringCase(listed, key);
                });
        if (log && !read.Reading.empty()) {
            LogEvent(kReadingLogName,
                     "read \"" + file.string() + "\" line " + std::to_string(number + 1) + " \"" + lines[number] +
                         "\" " + read.Reading,
                     "");
        }
    }
    return named;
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
