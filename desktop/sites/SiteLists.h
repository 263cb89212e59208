#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// The allow list "white_list" and the block list "black_list": plain text
// files in the settings directory with one site key per line.
namespace pellora
{
enum class SiteList
{
    Allow,
    Block,
};

// The list file's path in the given settings directory (GetSettingsDirectory).
std::filesystem::path GetSiteListPath(const std::filesystem::path& settingsDirectory, SiteList list);

// The lines of a list file, which is created empty when it is missing (an
// existing file is never truncated). Lines may end in LF, CR or CRLF; a final
// line end adds no empty line. Throws Error when the file cannot be created or
// read.
std::vector<std::string> ReadSiteList(const std::filesystem::path& path);

// The lines of a list of the administrators' policy (same format). Never
// creates the file and never throws: a missing file is an empty list, and one
// that cannot be read is reported once in the log and is empty too.
std::vector<std::string> ReadSystemSiteList(const std::filesystem::path& path);

// True when a line equals the key without regard to ASCII letter case.
bool SiteListContains(const std::vector<std::string>& lines, std::string_view key);

// How one line of a list reads.
struct SiteListLine
{
    // The site keys it names: mostly one; none for a line that names no site.
    std::vector<std::string> Keys;
    // Empty when the line names its key as written (letter case aside);
    // otherwise how it was read, for the log: "as shop.example".
    std::string Reading;
};

// Reads a line as BuildSiteKey reads an origin, so that a line written as a
// site's address names that site: blanks around it, a scheme, a path and the
// scheme's default port do not count ("https://shop.example:443/" names
// shop.example). Without a scheme, port 443 or 80 names the site with and
// without the port, since a page at the default port sends none. An IPv6
// literal keeps its brackets ("[::1]:8443"); one written without them, as
// older versions did ("::1:8443"), names every address it can be read as in a
// block list, and nothing in an allow list when that is more than one.
SiteListLine ReadSiteListLine(std::string_view line, SiteList list);

// True when a line of the list names the key (ReadSiteListLine, letter case
// aside). Lines that do not read as written go to the log, once for each
// content of the file; `file` names it there. Safe to call from any thread.
bool SiteListNames(const std::filesystem::path& file, const std::vector<std::string>& lines, SiteList list,
                   std::string_view key);

// Appends the key as a new last line. The file is read as a line list and
// written back whole with LF line ends, through a temporary file that replaces
// it in one step, so that a lookup at the same moment sees either the old or the
// new list, never a partly written one. Throws Error on failure.
void AppendToSiteList(const std::filesystem::path& path, std::string_view key);
}  // namespace pellora
