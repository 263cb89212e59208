/*
 * Reads Firefox's profiles.ini line by line into a list of profile directories. ReadProfilesIni
 * collects the keys of the current section in a ProfileSection, and when the next header or the
 * end of the text closes it, ListProfile turns them into an entry or rejects them. Nothing here
 * throws for a malformed line or section; it is skipped.
 */
#include "desktop/certificates/ProfilesIni.h"

#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <utility>

#include "common/Ascii.h"
#include "desktop/certificates/CertificateConstants.h"

namespace pellora
{
namespace
{
using namespace certificates;

struct ProfileSection
{
    std::string Name;
    // A missing Path and an empty one are treated alike by ListProfile.
    std::optional<std::string> Path;
    bool IsRelative = false;
};

std::optional<ListedProfile> ListProfile(const std::string& firefoxDirectory, const ProfileSection& section)
{
    if (!section.Path || section.Path->empty()) {
        return std::nullopt;
    }
    std::string directory;
    if (section.IsRelative) {
        directory = firefoxDirectory + "/" + *section.Path;
    } else if (section.Path->front() == '/') {
        directory = *section.Path;
    } else {
        // Firefox would read it against its own working directory: not a
        // place this program can know.
        return std::nullopt;
    }
    // Stripping comes before the name is derived: with "ab.default/" still ending in a slash, the
    // part after the last "/" would be empty.
    while (directory.size() > 1 && directory.back() == '/') {
        directory.pop_back();
    }
    std::string name = section.Name;
    if (name.empty()) {
        name = directory.substr(directory.find_last_of('/') + 1);
    }
    return ListedProfile{std::move(name), std::move(directory)};
}

// The file belongs to the user; a few kilobytes is normal. The bound keeps a
// file that never ends (a link to a device) from stalling the installation.
std::string ReadBounded(const std::string& file)
{
    std::ifstream stream(file, std::ios::binary);
    if (!stream) {
        return {};
    }
    std::string text(static_cast<std::size_t>(kMaxProfilesIniSize), '\0');
    // Reaching the end early sets the stream's fail state, yet gcount still tells how many bytes
    // arrived, so a short file is kept and the padding cut off. A longer file ends at the bound.
    stream.read(text.data(), kMaxProfilesIniSize);
    text.resize(static_cast<std::size_t>(stream.gcount()));
    return text;
}
}  // namespace

std::vector<ListedProfile> ReadProfilesIni(const std::string& firefoxDirectory)
{
    std::string text = ReadBounded(firefoxDirectory + std::string(kProfilesIniFile));
    constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
    // With the mark left in place the first line would not begin with "[", and a profile section
    // there would go unnoticed.
    if (text.rfind(byteOrderMark, 0) == 0) {
        text.erase(0, byteOrderMark.size());
    }
    std::istringstream lines(text);
    std::vector<ListedProfile> profiles;
    ProfileSection section;
    bool inProfileSection = false;
    // Closes the section being read. The reset keeps a Name or Path from leaking into the next
    // section that lacks one.
    const auto finishSection = [&] {
        if (inProfileSection) {
            if (std::optional<ListedProfile> profile = ListProfile(firefoxDirectory, section)) {
                profiles.push_back(std::move(*profile));
            }
        }
        section = {};
        inProfileSection = false;
    };

    for (std::string raw; std::getline(lines, raw);) {
        const std::string_view line = ascii::Trim(raw);
        if (line.empty() || line.front() == ';' || line.front() == '#') {
            continue;
        }
        if (line.front() == '[') {
            finishSection();
            const auto close = line.find(']');
            // For "[Profile0]" close is 9, so the text compared is the 8 characters "Profile0".
            // Other sections leave the flag false and their keys are passed over.
            if (close != std::string_view::npos && line.substr(1, close - 1).rfind(kProfileSectionPrefix, 0) == 0) {
                inProfileSection = true;
            }
            continue;
        }
        const auto equals = line.find('=');
        if (!inProfileSection || equals == std::string_view::npos) {
            continue;
        }
        const std::string_view key = ascii::Trim(line.substr(0, equals));
        // Only the first "=" separates, so "Path=a=b" gives the value "a=b". A repeated key
        // overwrites the earlier value.
        const std::string_view value = ascii::Trim(line.substr(equals + 1));
        if (key == "Name") {
            section.Name = std::string(value);
        } else if (key == "Path") {
            section.Path = std::string(value);
        } else if (key == "IsRelative") {
            section.IsRelative = value == "1";
        }
    }
    // No header follows the last section, so without this call its profile would be lost.
    finishSection();
    return profiles;
}
}  // namespace pellora
