#pragma once

#include <cstdint>
#include <optional>
#include <sys/types.h>

namespace pellora
{
// The account whose socket listens on the TCP port on this machine (any local
// address, IPv4 or IPv6), so that the service can tell another user's program
// from one of its own user's; empty when no listener is found. Any thread.
std::optional<uid_t> FindListenerAccount(std::uint16_t port);
}  // namespace pellora
