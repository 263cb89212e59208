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
#include <pwd.h>
#include <unistd.h>

#include "common/Ascii.h"
#include "common/CHandle.h"
#include "common/Constants.h"

namespace pellora
{
namespace
{
// The environment variables the answers below depend on.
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

// The home directory of a user database entry that `lookup` (getpwnam_r or
// getpwuid_r, bound to its key) finds; empty when there is none.
template <typename Lookup> std::string HomeFromUserDatabase(const Lookup& lookup)
{
    // Entries are small; the limit only stops a database that keeps asking for more.
    constexpr std::size_t kMaxEntrySize = 1 << 20;
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    int error = 0;
    while ((error = lookup(&entry, buffer.data(), buffer.size(), &found)) == ERANGE && buffer.size() < kMaxEntrySize) {
        buffer.resize(buffer.size() * 2);
    }
    if (error != 0 || found == nullptr || found->pw_dir == nullptr) {
        return {};
    }
    return found->pw_dir;
}

// The account's home directory by name. Directory-service accounts
// ("user@domain", "DOMAIN\user", names with spaces) find theirs too.
std::string HomeOfUser(const std::string& name)
{
    return HomeFromUserDatabase([&name](passwd* entry, char* buffer, std::size_t size, passwd** found) {
        return ::getpwnam_r(name.c_str(), entry, buffer, size, found);
    });
}

// An environment variable as it is, trimmed; empty when unset.
std::string EnvironmentValue(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(ascii::TrimBlanksAndControls(value)) : std::string();
}

std::string FindUserHomeDir()
{
    if (EnvironmentValue("USER") == "root") {
        // Running as root for someone else: that user's home, or root's own
        // home when there is nobody (or no known account) behind root.
        const std::string name = GetRealUserName();
        if (!name.empty()) {
            if (std::string home = HomeOfUser(name); !home.empty()) {
                return home;
            }
        }
        return GetOwnHomeDir();
    }
    return EnvironmentValue("HOME");
}

bool HasInstallerSession()
{
    const char* session = std::getenv("INSTALL_PKG_SESSION_ID");
    return session != nullptr && *session != '\0';
}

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
    const CHandle<DIR, ::closedir> directory(::fdopendir(fd));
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

std::string GetOwnHomeDir()
{
    if (std::string home = EnvironmentValue("HOME"); !home.empty()) {
        return home;
    }
    return HomeFromUserDatabase([](passwd* entry, char* buffer, std::size_t size, passwd** found) {
        return ::getpwuid_r(::geteuid(), entry, buffer, size, found);
    });
}

std::string GetUserHomeDir()
{
    // Every print job reads the site lists below the home directory, and a
    // directory service may take a while to answer; the answer is kept for as
    // long as the environment it came from stays the same. An empty answer is
    // asked again next time.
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
    return ascii::EqualsIgnoringCase(EnvironmentValue("USER"), "root") || HasInstallerSession();
}

std::string GetRealUserName()
{
    if (IsRunningElevated() && !HasInstallerSession()) {
        return EnvironmentValue("SUDO_USER");
    }
    return EnvironmentValue("USER");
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
