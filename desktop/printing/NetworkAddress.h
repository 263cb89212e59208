#pragma once

#include <string>

namespace pellora
{
// True for a numeric IPv4 or IPv6 address that names one host: not the
// unspecified address (0.0.0.0/8, ::), which Linux connects to this machine,
// not a multicast address, and not a broadcast address (255.255.255.255 or
// the broadcast address of one of this machine's networks). IPv4 addresses
// written as IPv6 (::ffff:a.b.c.d) count as the IPv4 address. False for text
// that is no address.
bool IsSingleHostAddress(const std::string& address);
}  // namespace pellora
