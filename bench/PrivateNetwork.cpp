/*
 * Gives the process its own network namespace and switches on the loopback interface there, which
 * starts out down. It first tries with the rights it has and falls back to a user namespace. Each
 * step returns an empty text on success, or the reason that is passed up to the caller.
 */
#include "bench/PrivateNetwork.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/FileDescriptor.h"

namespace pellora::bench
{
namespace
{
std::string SystemError(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

bool WriteProcFile(const char* file, const std::string& text)
{
    std::ofstream out(file);
    out << text;
    return static_cast<bool>(out.flush());
}

// Without root, a user namespace comes first; our own ids map to themselves
// so that files we make keep their owner.
std::string EnterUserNamespace()
{
    // Read before unshare, since afterwards the ids are unmapped and would read as the overflow
    // id.
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        return SystemError("unshare");
    }
    // The kernel refuses an unprivileged gid_map until setgroups is denied, so the order matters.
    // User 1000 writes "1000 1000 1", a range of one id.
    if (!WriteProcFile("/proc/self/setgroups", "deny") ||
        !WriteProcFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
        !WriteProcFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
        return "cannot map the user and group ids";
    }
    return {};
}
}  // namespace

std::string EnterPrivateNetwork()
{
    if (::unshare(CLONE_NEWNET) != 0) {
        if (std::string why = EnterUserNamespace(); !why.empty()) {
            return why;
        }
    }
    const FileDescriptor control(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    if (!control.IsValid() || ::ioctl(control.Get(), SIOCGIFFLAGS, &request) != 0) {
        return SystemError("reading the loopback interface");
    }
    // Adds the flag to those just read, so the others stay as they were.
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    if (::ioctl(control.Get(), SIOCSIFFLAGS, &request) != 0) {
        return SystemError("bringing the loopback interface up");
    }
    return {};
}
}  // namespace pellora::bench
