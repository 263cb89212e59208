/*
 * Decides whether a text is a numeric address of one host. Plain and IPv6-mapped IPv4 addresses
 * both end in IsSingleHostV4, which asks the machine's interfaces last, so the answer can change
 * with the network setup.
 */
#include "desktop/printing/NetworkAddress.h"

#include <arpa/inet.h>
#include <boost/asio/ip/address.hpp>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include "common/CHandle.h"

namespace pellora
{
namespace
{
namespace ip = boost::asio::ip;

bool IsLocalBroadcast(const ip::address_v4& address)
{
    ifaddrs* raw = nullptr;
    if (::getifaddrs(&raw) != 0) {
        return false;
    }
    const CHandle<ifaddrs, ::freeifaddrs> list(raw);
    for (const ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
        // The flag is tested first because ifa_broadaddr shares its storage with the
        // point-to-point peer address.
        if ((entry->ifa_flags & IFF_BROADCAST) == 0 || entry->ifa_broadaddr == nullptr ||
            entry->ifa_broadaddr->sa_family != AF_INET) {
            continue;
        }
        const auto* broadcast = reinterpret_cast<const sockaddr_in*>(entry->ifa_broadaddr);
        // The socket address is in network byte order, to_uint() in host order.
        if (ntohl(broadcast->sin_addr.s_addr) == address.to_uint()) {
            return true;
        }
    }
    return false;
}

bool IsSingleHostV4(const ip::address_v4& address)
{
    constexpr unsigned kThisNetworkShift = 24;  // 0.0.0.0/8
    if ((address.to_uint() >> kThisNetworkShift) == 0) {
        return false;
    }
    return !address.is_multicast() && address != ip::address_v4::broadcast() && !IsLocalBroadcast(address);
}
}  // namespace

bool IsSingleHostAddress(const std::string& text)
{
    boost::system::error_code error;
    const ip::address address = ip::make_address(text, error);
    if (error) {
        return false;
    }
    if (address.is_v4()) {
        return IsSingleHostV4(address.to_v4());
    }
    const ip::address_v6 v6 = address.to_v6();
    // Mapped addresses are unwrapped before the IPv6 checks, which would not recognise an IPv4
    // broadcast address in that form.
    if (v6.is_v4_mapped()) {
        return IsSingleHostV4(ip::make_address_v4(ip::v4_mapped, v6));
    }
    return !v6.is_unspecified() && !v6.is_multicast();
}
}  // namespace pellora
