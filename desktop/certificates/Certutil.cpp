/*
 * Locates the certutil program and runs it to swap the authority's entry in one NSS database,
 * turning a failed addition into an exception with readable text. The path is looked up once and
 * kept in the object, so later calls do not search again.
 */
#include "desktop/certificates/Certutil.h"

#include <optional>

#include "common/Ascii.h"
#include "common/ChildProcess.h"
#include "common/Error.h"
#include "common/FindOnPath.h"
#include "desktop/certificates/CertificateConstants.h"

namespace pellora
{
namespace
{
using namespace certificates;

// Takes the first text that is not blank: error output, then normal output, then a sentence with
// the exit status, so the message is never empty.
std::string FailureText(const CommandResult& result)
{
    std::string text(ascii::Trim(result.ErrorOutput));
    if (text.empty()) {
        text = ascii::Trim(result.Output);
    }
    if (text.empty()) {
        text = "certutil ended with exit status " + std::to_string(result.ExitStatus);
    }
    return text;
}
}  // namespace

Certutil Certutil::Find()
{
    std::optional<std::string> path = FindOnPath(kCertutilProgram);
    if (!path) {
        throw Error("The program " + std::string(kCertutilProgram) + " was not found. Please install the package " +
                    std::string(kCertutilPackage) + " and try again.");
    }
    return Certutil(std::move(*path));
}

void Certutil::ReplaceAuthority(const std::string& databaseArgument, const std::string& authorityFile) const
{
    const std::string nickname(kAuthorityNickname);
    // Fails when there is no earlier entry, which is the normal first run.
    RunCommand(m_path, {"-d", databaseArgument, "-D", "-n", nickname});
    // Only this result decides success, and the addition runs second because the old entry has to
    // go first.
    const CommandResult added = RunCommand(m_path, {"-d", databaseArgument, "-A", "-t", std::string(kAuthorityTrust),
                                                    "-n", nickname, "-i", authorityFile});
    if (!added.Success) {
        throw Error(FailureText(added));
    }
}
}  // namespace pellora
