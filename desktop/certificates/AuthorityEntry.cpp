#include "desktop/certificates/AuthorityEntry.h"

#include <sstream>
#include <string_view>

#include "common/Ascii.h"
#include "common/ChildProcess.h"
#include "desktop/certificates/CertificateConstants.h"

namespace pellora
{
namespace
{
using namespace certificates;

// The base64 text of every certificate in a PEM text, without the armour
// lines and the line breaks (certutil ends its lines with CR LF).
std::string PemBody(const std::string& pem)
{
    std::istringstream lines(pem);
    std::string body;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("-----", 0) == 0) {
            body += '|';  // keeps two certificates from reading as one
            continue;
        }
        body += ascii::Trim(line);
    }
    return body;
}

// The trust flags certutil lists for the nickname when exactly one entry has it.
std::string ListedTrust(const std::string& listing, std::string_view nickname)
{
    std::istringstream lines(listing);
    std::string trust;
    int entries = 0;
    for (std::string line; std::getline(lines, line);) {
        // The nickname is padded with spaces; a longer nickname is another entry.
        if (line.rfind(nickname, 0) == 0 && line.size() > nickname.size() && line[nickname.size()] == ' ') {
            trust = std::string(ascii::Trim(line.substr(nickname.size())));
            ++entries;
        }
    }
    return entries == 1 ? trust : std::string();
}
}  // namespace

bool HoldsAuthority(const std::string& certutilPath, const std::string& databaseArgument,
                    const std::string& authorityPem, const StopSignal* stop)
{
    const std::string nickname(kAuthorityNickname);
    const CommandResult exported =
        RunCommand(certutilPath, {"-d", databaseArgument, "-L", "-n", nickname, "-a"}, kCertutilCheckLimit, stop);
    if (!exported.Success || PemBody(exported.Output) != PemBody(authorityPem)) {
        return false;
    }
    const CommandResult listed = RunCommand(certutilPath, {"-d", databaseArgument, "-L"}, kCertutilCheckLimit, stop);
    return listed.Success && ListedTrust(listed.Output, kAuthorityNickname) == kAuthorityTrust;
}
}  // namespace pellora
