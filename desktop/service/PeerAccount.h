#pragma once

#include <optional>
#include <sys/types.h>
#include <vector>

// Which local account is at the other end of a loopback connection, so that
// the service serves only the user it runs for, and which socket is that end,
// so that the program holding it can be found (ClientProcess).
namespace pellora
{
// The client's end of an accepted IPv4 TCP connection on this machine, as the
// kernel's socket table has it.
struct PeerSocket
{
    uid_t Account = 0;  // the uid owning it
    ino_t Inode = 0;    // names it in /proc/<pid>/fd as socket:[inode]; 0 once no process holds it
};

// Empty when it cannot be found (the client already gone, a remote peer, or
// neither the kernel's socket query nor /proc/net/tcp answered). Any thread.
std::optional<PeerSocket> FindPeerSocket(int socket);

// The accounts whose connections the service serves: the program's real uid
// and, when it runs elevated through sudo, the user behind it.
std::vector<uid_t> OwnerAccounts();
}  // namespace pellora
