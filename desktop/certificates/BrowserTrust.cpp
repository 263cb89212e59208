#include "desktop/certificates/BrowserTrust.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/ChildProcess.h"
#include "common/Error.h"
#include "common/UserAccount.h"
#include "desktop/certificates/CertificateConstants.h"
#include "desktop/certificates/CertificateVault.h"
#include "desktop/certificates/Certutil.h"
#include "desktop/certificates/FirefoxProfile.h"
#include "desktop/certificates/NssDatabase.h"
#include "desktop/certificates/WorkingDirectory.h"

namespace pellora
{
namespace
{
using namespace certificates;

NssDatabaseFormat FormatOfDirectory(const std::string& directory)
{
    std::error_code ignored;
    return std::filesystem::is_directory(directory, ignored) ? GetNSSDatabaseFormat(directory)
                                                             : NssDatabaseFormat::None;
}

void Copy(const std::string& source, const std::string& destination)
{
    const CommandResult result = RunCommand("/bin/cp", {source, destination});
    if (!result.Success) {
        const std::string reason = result.ErrorOutput.empty() ? "the copy failed" : result.ErrorOutput;
        throw Error("Could not copy " + source + ": " + reason.substr(0, reason.find_last_not_of("\r\n") + 1));
    }
}

// Firefox may be running and holds its database open, so certutil works on a
// copy that then replaces the profile's files. Nothing is copied back unless
// the copy in and the addition both worked: copying back a database certutil
// had to make from nothing would wipe the user's own certificates.
void InstallIntoFirefoxProfile(const Certutil& certutil, const std::string& profile, NssDatabaseFormat format,
                               const std::string& authorityFile)
{
    const WorkingDirectory work;
    const NssDatabaseFiles files = GetNssDatabaseFiles(format);
    const std::string certificates = std::string(files.Certificates);
    const std::string keys = std::string(files.Keys);

    Copy(profile + certificates, work.Path());
    Copy(profile + keys, work.Path());
    certutil.ReplaceAuthority(GetNssDatabaseArgument(work.Path(), format), authorityFile);
    Copy(work.Path() + certificates, profile);
    Copy(work.Path() + keys, profile);

    if (IsRunningElevated()) {
        ChangeOwner(profile + certificates, GetRealUserName(), false);
        ChangeOwner(profile + keys, GetRealUserName(), false);
    }
}
}  // namespace

void InstallBrowserTrust()
{
    const std::string home = GetUserHomeDir();
    (void)OpenCertificateVault();
    const std::string authorityFile = GetVaultPaths(home).AuthorityCopy;

    // Only databases the browsers made themselves: a directory without one is
    // skipped, never given a new database.
    std::vector<std::pair<std::string, NssDatabaseFormat>> sharedDatabases;
    for (const std::string_view location : {kSharedNssDatabase, kSnapChromiumNssDatabase}) {
        const std::string directory = home + std::string(location);
        const NssDatabaseFormat format = FormatOfDirectory(directory);
        if (format != NssDatabaseFormat::None) {
            sharedDatabases.emplace_back(directory, format);
        }
    }
    std::vector<std::pair<std::string, NssDatabaseFormat>> profiles;
    for (std::string& profile : FindFirefoxProfiles(home)) {
        const NssDatabaseFormat format = FormatOfDirectory(profile);
        if (format != NssDatabaseFormat::None) {
            profiles.emplace_back(std::move(profile), format);
        }
    }
    if (sharedDatabases.empty() && profiles.empty()) {
        return;
    }

    const Certutil certutil = Certutil::Find();
    std::vector<std::string> failures;
    for (const auto& [directory, format] : sharedDatabases) {
        try {
            certutil.ReplaceAuthority(GetNssDatabaseArgument(directory, format), authorityFile);
        } catch (const Error& error) {
            failures.push_back("Could not add the certificate authority to " + directory + ": " + error.what());
        }
    }
    for (const auto& [profile, format] : profiles) {
        try {
            InstallIntoFirefoxProfile(certutil, profile, format, authorityFile);
        } catch (const Error& error) {
            failures.push_back("Could not add the certificate authority to the Firefox profile " + profile + ": " +
                               error.what());
        }
    }

    if (!failures.empty()) {
        std::string message = failures.front();
        for (std::size_t i = 1; i < failures.size(); ++i) {
            message += "\n" + failures[i];
        }
        throw Error(message);
    }
}
}  // namespace pellora
