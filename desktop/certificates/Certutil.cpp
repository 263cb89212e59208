#include "desktop/certificates/Certutil.h"

#include <cstdlib>
#include <optional>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include "common/Ascii.h"
#include "common/ChildProcess.h"
#include "common/Error.h"
#include "desktop/certificates/CertificateConstants.h"

namespace pellora
{
namespace
{
using namespace certificates;

// Where the shell would find the program. Empty PATH entries (the current
// directory) are skipped: the tool may run as root.
std::optional<std::string> FindOnPath(std::string_view program)
{
    const char* path = std::getenv("PATH");
    std::istringstream directories(path != nullptr ? path : "/usr/bin:/bin");
    std::string directory;
    while (std::getline(directories, directory, ':')) {
        if (directory.empty()) {
            continue;
        }
        const std::string candidate = directory + "/" + std::string(program);
        struct stat status
        {
        };
        if (::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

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
    const CommandResult added = RunCommand(m_path, {"-d", databaseArgument, "-A", "-t", std::string(kAuthorityTrust),
                                                    "-n", nickname, "-i", authorityFile});
    if (!added.Success) {
        throw Error(FailureText(added));
    }
}
}  // namespace pellora
