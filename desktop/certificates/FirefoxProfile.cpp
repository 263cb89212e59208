/*
 * Finds a user's Firefox profile directories in two ways: one glob for the "*.default" directory,
 * and the profiles.ini of each Firefox package in the browser table. FindFirefoxProfiles first
 * gathers both into one candidate list, the glob's match in front, and then filters it by
 * existence and resolved path. The first of two equal entries stays, so the order of gathering
 * decides under which browser and name a profile is reported.
 */
#include "desktop/certificates/FirefoxProfile.h"

#include <glob.h>

#include <filesystem>
#include <set>
#include <utility>

#include "desktop/certificates/BrowserPackages.h"
#include "desktop/certificates/CertificateConstants.h"
#include "desktop/certificates/ProfilesIni.h"

namespace pellora
{
namespace
{
class GlobResult
{
public:
    GlobResult() = default;
    // m_result starts zeroed, so globfree finds nothing to release when glob was never called.
    // After a call it frees the path list on each way out of the caller.
    ~GlobResult() { globfree(&m_result); }
    GlobResult(const GlobResult&) = delete;
    GlobResult& operator=(const GlobResult&) = delete;
    glob_t* Get() noexcept { return &m_result; }

private:
    glob_t m_result{};
};

// The home directory must match as it is, even when its name holds * ? or [.
std::string EscapeForGlob(const std::string& text)
{
    std::string escaped;
    for (const char c : text) {
        // In a glob pattern a backslash makes the next character literal: /home/a[1] becomes
        // /home/a\[1\].
        if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
            escaped += '\\';
        }
        escaped += c;
    }
    return escaped;
}
}  // namespace

std::optional<std::string> FindFirefoxProfile(const std::string& homeDirectory)
{
    // Matched with glob(3) rather than a shell: the home directory's name is
    // never read as shell syntax. The trailing "/" makes only directories match.
    const std::string pattern = EscapeForGlob(homeDirectory + std::string(certificates::kDebianFirefoxLocation)) +
                                std::string(certificates::kFirefoxProfilePattern);
    GlobResult matches;
    // glob returns non-zero for "no match" as well as for a real error, so both end here. Two
    // matches make it return 0 and are caught by the count.
    if (glob(pattern.c_str(), 0, nullptr, matches.Get()) != 0 || matches.Get()->gl_pathc != 1) {
        return std::nullopt;
    }
    std::string profile = matches.Get()->gl_pathv[0];
    while (profile.size() > 1 && profile.back() == '/') {
        profile.pop_back();
    }
    return profile;
}

std::vector<FirefoxProfile> FindFirefoxProfiles(const std::string& homeDirectory)
{
    using namespace certificates;
    std::vector<FirefoxProfile> candidates;
    if (std::optional<std::string> directory = FindFirefoxProfile(homeDirectory)) {
        // For H/.mozilla/firefox/ab12.default the base is "ab12.default" and the name "default".
        // base is a copy, so moving the directory on the next line does not disturb it.
        const std::string base = directory->substr(directory->find_last_of('/') + 1);
        candidates.push_back({kDebianFirefoxName, base.substr(base.find('.') + 1), std::move(*directory)});
    }
    for (const BrowserPackage& package : kBrowserPackages) {
        if (package.Store != BrowserStore::FirefoxProfiles) {
            continue;
        }
        for (ListedProfile& profile : ReadProfilesIni(homeDirectory + std::string(package.Location))) {
            candidates.push_back({package.Name, std::move(profile.Name), std::move(profile.Directory)});
        }
    }

    std::vector<FirefoxProfile> profiles;
    std::set<std::filesystem::path> seen;
    for (FirefoxProfile& candidate : candidates) {
        std::error_code error;
        if (!std::filesystem::is_directory(candidate.Directory, error)) {
            continue;
        }
        // The "*.default" profile is normally listed in profiles.ini too.
        const std::filesystem::path identity = std::filesystem::canonical(candidate.Directory, error);
        // A path that cannot be resolved is dropped, as it could not be compared with the others.
        // insert reports false for a path already in the set, which leaves the earlier candidate
        // in place.
        if (!error && seen.insert(identity).second) {
            profiles.push_back(std::move(candidate));
        }
    }
    return profiles;
}
}  // namespace pellora
