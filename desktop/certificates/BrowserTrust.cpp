/*
 * Puts the local authority into the browser databases it finds, one after another, and reports an
 * outcome for those it reached. The entry function first makes sure the vault and its PEM copy
 * exist, then asks each database in turn whether it already holds the authority. Firefox profiles
 * are changed through a working copy, other stores in place. Failures before the loop reach the
 * caller as exceptions, while an Error inside it is recorded in that database's result and the
 * loop goes on.
 */
#include "desktop/certificates/BrowserTrust.h"

#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "common/ChildProcess.h"
#include "common/Error.h"
#include "common/StopSignal.h"
#include "common/UserAccount.h"
#include "desktop/certificates/AuthorityEntry.h"
#include "desktop/certificates/CertificateConstants.h"
#include "desktop/certificates/CertificateVault.h"
#include "desktop/certificates/Certutil.h"
#include "desktop/certificates/NssDatabase.h"
#include "desktop/certificates/WorkingDirectory.h"

namespace pellora
{
namespace
{
using namespace certificates;

std::string ReadAuthority(const std::string& file)
{
    std::ifstream stream(file, std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    // A file that could not be opened leaves the stream failed, so it throws here instead of
    // handing on an empty text.
    if (!stream) {
        throw Error(std::string(kCannotReadAuthorityCopy));
    }
    return text.str();
}

void Copy(const std::string& source, const std::string& destination)
{
    const CommandResult result = RunCommand("/bin/cp", {source, destination});
    if (!result.Success) {
        const std::string reason = result.ErrorOutput.empty() ? "the copy failed" : result.ErrorOutput;
        // Cuts the trailing line break from the error text: for "denied\n" the last other
        // character is at index 5, so six characters are kept. Text of line breaks alone gives
        // npos + 1, which is 0, and so an empty reason.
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

    // The destination is a directory, so cp keeps the file's name, and the way back can append the
    // same names to the working path.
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

BrowserTrustReport InstallBrowserTrust(const StopSignal* stop)
{
    // The start's installation and the menu's may overlap; two certutils
    // changing one database at once could lose an entry.
    static std::mutex oneAtATime;
    const std::lock_guard lock(oneAtATime);

    const std::string home = GetUserHomeDir();
    (void)OpenCertificateVault();
    const std::string authorityFile = GetVaultPaths(home).AuthorityCopy;
    const std::vector<BrowserDatabase> databases = FindBrowserDatabases(home);
    // Checked before certutil is looked up, so a user with no browser database is not told to
    // install it.
    if (databases.empty()) {
        return {};
    }
    const Certutil certutil = Certutil::Find();
    const std::string authorityPem = ReadAuthority(authorityFile);

    BrowserTrustReport report;
    for (const BrowserDatabase& database : databases) {
        if (stop != nullptr && stop->IsRequested()) {
            break;
        }
        // The entry starts as Failed and changes only once a step has succeeded. The reference
        // stays valid because nothing else is appended before the next pass.
        BrowserTrustResult& result = report.emplace_back(BrowserTrustResult{database, TrustOutcome::Failed, {}});
        try {
            if (HoldsAuthority(certutil.Path(), GetNssDatabaseArgument(database.Directory, database.Format),
                               authorityPem, stop)) {
                result.Outcome = TrustOutcome::AlreadyThere;
            } else if (database.Store == BrowserStore::FirefoxProfiles) {
                InstallIntoFirefoxProfile(certutil, database.Directory, database.Format, authorityFile);
                result.Outcome = TrustOutcome::Installed;
            } else {
                certutil.ReplaceAuthority(GetNssDatabaseArgument(database.Directory, database.Format), authorityFile);
                result.Outcome = TrustOutcome::Installed;
            }
        } catch (const Error& error) {
            result.Outcome = TrustOutcome::Failed;
            result.Error = error.what();
        }
    }
    return report;
}
}  // namespace pellora
