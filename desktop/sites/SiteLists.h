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
    White,
    Black,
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

// Appends the key as a new last line. The file is read as a line list and
// written back whole with LF line ends, through a temporary file that replaces
// it in one step, so that a lookup at the same moment sees either the old or the
// new list, never a partly written one. Throws Error on failure.
void AppendToSiteList(const std::filesystem::path& path, std::string_view key);
}  // namespace pellora
