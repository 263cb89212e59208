#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

// The program at the other end of a loopback connection, so that the user can
// be told which browser refused the service's certificate. Any thread: plain
// functions that read /proc and keep no state.
namespace pellora
{
// A process as /proc showed it when it was found.
struct ClientProcess
{
    pid_t Pid = 0;
    std::string Command;     // its comm, as the kernel keeps it: up to 15 bytes of any kind
    std::string Executable;  // the target of its exe link; empty when it cannot be read
    std::string FlatpakApp;  // the application ID of the Flatpak sandbox it runs in; empty outside one
};

// What one look through /proc reads at most, so that it ends in bounded time
// whatever a local program opens.
inline constexpr std::size_t kMaxProcessesLookedAt = 32768;
inline constexpr std::size_t kMaxDescriptorsLookedAt = 100000;

// The process of `account` holding the socket with this inode. Only that
// account's processes are looked into (their /proc entry is theirs and they
// run as it); a process that ends meanwhile is passed over. Empty when no
// process looked at holds it, or the inode is 0. Ask while the client still
// holds it (FindPeerSocket gives account and inode): a browser that refuses
// the certificate closes its end right after its alert, before the server has
// read that alert.
[[nodiscard]] std::optional<ClientProcess> FindSocketHolder(uid_t account, ino_t inode);

// The application ID in a Flatpak sandbox's /.flatpak-info (the key "name" of
// its group "[Application]"); empty when there is none.
[[nodiscard]] std::string FlatpakAppId(std::string_view info);
}  // namespace pellora
