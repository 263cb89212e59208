#pragma once

#include <optional>
#include <sys/types.h>
#include <vector>

// Which local account is at the other end of a loopback connection, so that
// the service serves only the user it runs for.
namespace pellora
{
// The uid owning the client's end of an accepted IPv4 TCP connection on this
// machine; empty when it cannot be found (the client already gone, a remote
// peer, or neither the kernel's socket query nor /proc/net/tcp answered).
std::optional<uid_t> FindPeerAccount(int socket);

// The accounts whose connections the service serves: the program's real uid
// and, when it runs elevated through sudo, the user behind it.
std::vector<uid_t> OwnerAccounts();
}  // namespace pellora
