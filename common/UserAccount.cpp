#include "common/UserAccount.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>

#include "common/Ascii.h"
#include "common/ChildProcess.h"
#include "common/Constants.h"

namespace pellora
{
namespace
{
bool IsBlankOrControl(char c)
{
    return static_cast<unsigned char>(c) <= ' ';
}

// A name as account tools accept it. Anything else in SUDO_USER is not a
// user's name and must not reach the shell that expands "~name".
bool IsPortableUserName(std::string_view name)
{
    if (name.empty() || name.front() == '-') {
        return false;
    }
    if (name.back() == '$') {
        name.remove_suffix(1);
    }
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == '-';
    });
}

// The environment variables the shell's answers below depend on.
using AccountEnvironment = std::array<std::optional<std::string>, 4>;

AccountEnvironment ReadAccountEnvironment()
{
    AccountEnvironment values;
    constexpr std::array<const char*, 4> kNames{"USER", "HOME", "SUDO_USER", "INSTALL_PKG_SESSION_ID"};
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        if (const char* value = std::getenv(kNames[i])) {
            values[i] = value;
        }
    }
    return values;
}

std::string FindUserHomeDir()
{
    if (RunShellEcho("$USER") == "root") {
        // Running as root for someone else: that user's home, or root's own
        // home when there is nobody (or no valid name) behind root.
        const std::string name = GetRealUserName();
        return RunShellEcho("~" + (IsPortableUserName(name) ? name : std::string()));
    }
    return RunShellEcho("$HOME");
}

bool HasInstallerSession()
{
    const char* session = std::getenv("INSTALL_PKG_SESSION_ID");
    return session != nullptr && *session != '\0';
}
}  // namespace

std::string RunShellEcho(const std::string& text)
{
    const std::string output = RunCommand("/bin/bash", {"-c", "echo " + text}).Output;
    std::size_t begin = 0;
    std::size_t end = output.size();
    while (begin < end && IsBlankOrControl(output[begin])) {
        ++begin;
    }
    while (end > begin && IsBlankOrControl(output[end - 1])) {
        --end;
    }
    return output.substr(begin, end - begin);
}

std::string GetUserHomeDir()
{
    // Every print job reads the site lists below the home directory, and the
    // shell runs cost milliseconds each; the answer is kept for as long as
    // the environment it came from stays the same. An empty answer (the shell
    // could not run) is asked again next time.
    static std::mutex lock;
    static std::optional<std::pair<AccountEnvironment, std::string>> known;
    const std::lock_guard guard(lock);
    AccountEnvironment environment = ReadAccountEnvironment();
    if (known && known->first == environment) {
        return known->second;
    }
    std::string home = FindUserHomeDir();
    if (!home.empty()) {
        known.emplace(std::move(environment), home);
    }
    return home;
}

bool IsRunningElevated()
{
    return ascii::EqualsIgnoringCase(RunShellEcho("$USER"), "root") || HasInstallerSession();
}

std::string GetRealUserName()
{
    if (IsRunningElevated() && !HasInstallerSession()) {
        return RunShellEcho("$SUDO_USER");
    }
    return RunShellEcho("$USER");
}

void ChangeOwner(const std::string& path, const std::string& owner, bool recursive)
{
    std::vector<std::string> arguments;
    if (recursive) {
        arguments.emplace_back("-R");
    }
    arguments.push_back(owner);
    arguments.push_back(path);
    static_cast<void>(RunCommand("/bin/chown", arguments));
}

std::filesystem::path GetSettingsDirectory()
{
    return GetUserHomeDir() + std::string(constants::kSettingsSubdirectory);
}
}  // namespace pellora
