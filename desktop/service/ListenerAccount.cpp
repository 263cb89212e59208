#include "desktop/service/ListenerAccount.h"

#include <cstdio>
#include <fstream>
#include <string>

namespace pellora
{
namespace
{
// The kernel's state number of a listening socket in /proc/net/tcp.
constexpr unsigned int kListenState = 0x0A;

// The kernel's socket tables of this network namespace, one line per socket:
// the local address and port (hex), the remote end, the state and the owner's
// uid. The tables hold a line per socket of the machine, so reading them is
// bounded by what the machine has open; it happens once per port tried.
std::optional<uid_t> FindInTable(const char* path, std::uint16_t port)
{
    std::ifstream table(path);
    std::string line;
    std::getline(table, line);  // the column names
    while (std::getline(table, line)) {
        unsigned int localPort = 0;
        unsigned int state = 0;
        unsigned int uid = 0;
        if (std::sscanf(line.c_str(), " %*u: %*[0-9A-Fa-f]:%x %*[0-9A-Fa-f]:%*x %x %*x:%*x %*x:%*x %*x %u", &localPort,
                        &state, &uid) == 3 &&
            localPort == port && state == kListenState) {
            return static_cast<uid_t>(uid);
        }
    }
    return std::nullopt;
}
}  // namespace

std::optional<uid_t> FindListenerAccount(std::uint16_t port)
{
    if (std::optional<uid_t> uid = FindInTable("/proc/net/tcp", port)) {
        return uid;
    }
    return FindInTable("/proc/net/tcp6", port);
}
}  // namespace pellora
