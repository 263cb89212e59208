#pragma once

#include <string>
#include <vector>

namespace pellora
{
struct ListedProfile
{
    // The section's Name, as Firefox's profile manager shows it; the
    // directory's own name when the section has none.
    std::string Name;
    std::string Directory;
};

// The profiles that Firefox lists in "profiles.ini" in its directory (for
// example H/.mozilla/firefox), in the order of the file, their directories
// without a trailing "/". Each "[Profile...]" section names one: its Path is
// below the Firefox directory when IsRelative is 1 and absolute otherwise, as
// Firefox itself reads it. Sections without a usable Path are left out. A
// missing or unreadable file lists nothing; the directories are not checked.
std::vector<ListedProfile> ReadProfilesIni(const std::string& firefoxDirectory);
}  // namespace pellora
