#include "desktop/service/ClientProcess.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/Ascii.h"
#include "common/CHandle.h"
#include "common/FileDescriptor.h"

namespace pellora
{
namespace
{
using Directory = CHandle<DIR, ::closedir>;

// comm is at most 16 bytes with its line feed; status and a Flatpak
// sandbox's info file are a few dozen lines.
constexpr std::size_t kMaxCommandBytes = 64;
constexpr std::size_t kMaxSmallFileBytes = 16384;

bool IsProcessNumber(const char* name)
{
    if (*name == '\0') {
        return false;
    }
    for (; *name != '\0'; ++name) {
        if (!ascii::IsDigit(*name)) {
            return false;
        }
    }
    return true;
}

// The target of a symbolic link below the directory; empty when it cannot be
// read.
std::string ReadLinkAt(int directory, const char* name)
{
    std::array<char, PATH_MAX> target{};
    const ssize_t length = ::readlinkat(directory, name, target.data(), target.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) {
        return {};
    }
    return {target.data(), static_cast<std::size_t>(length)};
}

// At most `limit` bytes of a regular file below the directory. A symbolic
// link in its place is not followed and a FIFO is not waited on: inside a
// sandbox's root both are the sandboxed program's to choose.
std::string ReadSmallFileAt(int directory, const char* path, std::size_t limit)
{
    const FileDescriptor file(::openat(directory, path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    struct stat status
    {
    };
    if (!file.IsValid() || ::fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return {};
    }
    std::string bytes(limit, '\0');
    std::size_t used = 0;
    while (used < limit) {
        const ssize_t got = ::read(file.Get(), bytes.data() + used, limit - used);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        used += static_cast<std::size_t>(got);
    }
    bytes.resize(used);
    return bytes;
}

// The process runs as the account: its /proc entry belongs to it (which the
// kernel gives root for a process that is not dumpable) and its real and
// effective uids are the account's.
bool RunsAs(int process, uid_t account)
{
    struct stat status
    {
    };
    if (::fstat(process, &status) != 0 || status.st_uid != account) {
        return false;
    }
    const std::string text = ReadSmallFileAt(process, "status", kMaxSmallFileBytes);
    const std::size_t line = text.find("\nUid:");
    unsigned int real = 0;
    unsigned int effective = 0;
    return line != std::string::npos && std::sscanf(text.c_str() + line, "\nUid: %u %u", &real, &effective) == 2 &&
           real == account && effective == account;
}

// Whether one of the process's descriptors is the socket; each one looked at
// is taken from the budget.
bool HoldsSocket(int process, const std::string& link, std::size_t& descriptorsLeft)
{
    FileDescriptor directory(::openat(process, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory.IsValid()) {
        return false;
    }
    const Directory descriptors(::fdopendir(directory.Get()));
    if (!descriptors) {
        return false;
    }
    static_cast<void>(directory.Release());  // the listing closes it
    while (descriptorsLeft > 0) {
        const dirent* entry = ::readdir(descriptors.get());
        if (entry == nullptr) {
            return false;
        }
        if (entry->d_name[0] == '.') {
            continue;
        }
        --descriptorsLeft;
        if (ReadLinkAt(::dirfd(descriptors.get()), entry->d_name) == link) {
            return true;
        }
    }
    return false;
}

ClientProcess Describe(int process, pid_t pid)
{
    ClientProcess found;
    found.Pid = pid;
    found.Command = ReadSmallFileAt(process, "comm", kMaxCommandBytes);
    if (!found.Command.empty() && found.Command.back() == '\n') {
        found.Command.pop_back();
    }
    found.Executable = ReadLinkAt(process, "exe");
    // Flatpak writes this file into the root of every sandbox; it names the
    // application, however its files are laid out below /app.
    found.FlatpakApp = FlatpakAppId(ReadSmallFileAt(process, "root/.flatpak-info", kMaxSmallFileBytes));
    return found;
}
}  // namespace

std::optional<ClientProcess> FindSocketHolder(uid_t account, ino_t inode)
{
    if (inode == 0) {
        return std::nullopt;
    }
    const std::string link = "socket:[" + std::to_string(inode) + "]";
    const Directory processes(::opendir("/proc"));
    if (!processes) {
        return std::nullopt;
    }
    std::size_t processesLeft = kMaxProcessesLookedAt;
    std::size_t descriptorsLeft = kMaxDescriptorsLookedAt;
    while (processesLeft > 0 && descriptorsLeft > 0) {
        const dirent* entry = ::readdir(processes.get());
        if (entry == nullptr) {
            break;
        }
        if (!IsProcessNumber(entry->d_name)) {
            continue;
        }
        --processesLeft;
        // Every later read goes through this descriptor, so it reads this very
        // process, and fails once it has ended rather than read a new one
        // that got its number.
        const FileDescriptor process(
            ::openat(::dirfd(processes.get()), entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (process.IsValid() && RunsAs(process.Get(), account) && HoldsSocket(process.Get(), link, descriptorsLeft)) {
            return Describe(process.Get(), static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10)));
        }
    }
    return std::nullopt;
}

std::string FlatpakAppId(std::string_view info)
{
    bool inApplication = false;
    while (!info.empty()) {
        const std::size_t end = info.find('\n');
        const std::string_view line = ascii::Trim(info.substr(0, end));
        info = end == std::string_view::npos ? std::string_view() : info.substr(end + 1);
        if (line.starts_with('[')) {
            inApplication = line == "[Application]";
        } else if (inApplication && line.starts_with("name")) {
            const std::string_view rest = ascii::Trim(line.substr(4));
            if (rest.starts_with('=')) {
                return std::string(ascii::Trim(rest.substr(1)));
            }
        }
    }
    return {};
}
}  // namespace pellora
