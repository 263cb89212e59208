#include "desktop/certificates/FirefoxProfile.h"

#include <glob.h>

#include "desktop/certificates/CertificateConstants.h"

namespace pellora
{
namespace
{
class GlobResult
{
public:
    GlobResult() = default;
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
    const std::string pattern = EscapeForGlob(homeDirectory) + std::string(certificates::kFirefoxProfilePattern);
    GlobResult matches;
    if (glob(pattern.c_str(), 0, nullptr, matches.Get()) != 0 || matches.Get()->gl_pathc != 1) {
        return std::nullopt;
    }
    std::string profile = matches.Get()->gl_pathv[0];
    while (profile.size() > 1 && profile.back() == '/') {
        profile.pop_back();
    }
    return profile;
}
}  // namespace pellora
