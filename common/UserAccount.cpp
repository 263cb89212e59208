#include "common/UserAccount.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <pwd.h>
#include <unistd.h>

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

std::string TrimBlankAndControl(std::string_view text)
{
    while (!text.empty() && IsBlankOrControl(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlankOrControl(text.back())) {
        text.remove_suffix(1);
    }
    return std::string(text);
}

// The account's home directory from the user database; empty when the name
// is unknown. Asked directly rather than through the shell's "~name", which
// only takes names of letters, digits, ".", "_" and "-": directory-service
// accounts ("user@domain", "DOMAIN\user", names with spaces) must find their
// home too, and no name ever becomes shell text.
std::string HomeFromUserDatabase(const std::string& name)
{
    // Entries are small; the limit only stops a database that keeps asking for more.
    constexpr std::size_t kMaxEntrySize = 1 << 20;
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    int error = 0;
    while ((error = ::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < kMaxEntrySize) {
        buffer.resize(buffer.size() * 2);
    }
    if (error != 0 || found == nullptr || found->pw_dir == nullptr) {
        return {};
    }
    return found->pw_dir;
}

std::string FindUserHomeDir()
{
    if (RunShellEcho("$USER") == "root") {
        // Running as root for someone else: that user's home, or root's own
        // home when there is nobody (or no known account) behind root.
        const std::string name = GetRealUserName();
        if (!name.empty()) {
            if (std::string home = HomeFromUserDatabase(name); !home.empty()) {
                return home;
            }
        }
        return RunShellEcho("~");
    }
    return RunShellEcho("$HOME");
}

bool HasInstallerSession()
{
    const char* session = std::getenv("INSTALL_PKG_SESSION_ID");
    return session != nullptr && *session != '\0';
}

struct DirectoryCloser
{
    void operator()(DIR* directory) const noexcept { ::closedir(directory); }
};

// Gives one entry to the user without following a link, then, for a real
// directory opened without following, everything in it. A link planted in the
// user's home (even in place of the top entry) hands over only the link itself.
void ChangeOwnerAt(int parent, const char* name, uid_t uid, bool recursive)
{
    static_cast<void>(::fchownat(parent, name, uid, static_cast<gid_t>(-1), AT_SYMLINK_NOFOLLOW));
    if (!recursive) {
        return;
    }
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    const std::unique_ptr<DIR, DirectoryCloser> directory(::fdopendir(fd));
    if (!directory) {
        ::close(fd);
        return;
    }
    while (const dirent* entry = ::readdir(directory.get())) {
        const std::string_view entryName = entry->d_name;
        if (entryName != "." && entryName != "..") {
            ChangeOwnerAt(fd, entry->d_name, uid, true);
        }
    }
}
}  // namespace

std::string RunShellEcho(const std::string& text)
{
    return TrimBlankAndControl(RunCommand("/bin/bash", {"-c", "echo " + text}).Output);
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
        // Read as it is, not through the shell: word splitting and file-name
        // patterns would change names with spaces or "*" in them.
        const char* sudoUser = std::getenv("SUDO_USER");
        return TrimBlankAndControl(sudoUser != nullptr ? sudoUser : "");
    }
    return RunShellEcho("$USER");
}

void ChangeOwner(const std::string& path, const std::string& owner, bool recursive)
{
    const passwd* account = ::getpwnam(owner.c_str());
    if (account == nullptr) {
        return;
    }
    // A trailing slash would make the last name follow a link after all.
    std::string name = path;
    while (name.size() > 1 && name.back() == '/') {
        name.pop_back();
    }
    ChangeOwnerAt(AT_FDCWD, name.c_str(), account->pw_uid, recursive);
}

std::filesystem::path GetSettingsDirectory()
{
    return GetUserHomeDir() + std::string(constants::kSettingsSubdirectory);
}
}  // namespace pellora
