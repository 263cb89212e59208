/*
 * Lists the NSS databases that exist below a home directory. The first pass takes the packages
 * with one shared database, the second the Firefox profiles, and both drop a directory in which no
 * database format is recognised.
 */
#include "desktop/certificates/BrowserDatabases.h"

#include <filesystem>
#include <utility>

#include "desktop/certificates/FirefoxProfile.h"

namespace pellora
{
namespace
{
using namespace certificates;

NssDatabaseFormat FormatOfDirectory(const std::string& directory)
{
    // The error code overload does not throw when a directory cannot be examined; it then counts
    // as having no database.
    std::error_code ignored;
    return std::filesystem::is_directory(directory, ignored) ? GetNSSDatabaseFormat(directory)
                                                             : NssDatabaseFormat::None;
}
}  // namespace

std::vector<BrowserDatabase> FindBrowserDatabases(const std::string& homeDirectory)
{
    std::vector<BrowserDatabase> databases;
    for (const BrowserPackage& package : kBrowserPackages) {
        // Firefox locations hold profiles rather than a database, so they are left to
        // FindFirefoxProfiles below.
        if (package.Store != BrowserStore::NssDatabase) {
            continue;
        }
        std::string directory = homeDirectory + std::string(package.Location);
        const NssDatabaseFormat format = FormatOfDirectory(directory);
        if (format != NssDatabaseFormat::None) {
            databases.push_back({std::string(package.Name), {}, std::move(directory), format, package.Store});
        }
    }
    for (FirefoxProfile& profile : FindFirefoxProfiles(homeDirectory)) {
        // Determined before the push, which moves the directory out of the profile.
        const NssDatabaseFormat format = FormatOfDirectory(profile.Directory);
        if (format != NssDatabaseFormat::None) {
            databases.push_back({std::string(profile.Browser), std::move(profile.Name), std::move(profile.Directory),
                                 format, BrowserStore::FirefoxProfiles});
        }
    }
    return databases;
}
}  // namespace pellora
