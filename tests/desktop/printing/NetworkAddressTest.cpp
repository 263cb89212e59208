/*
 * Checks which strings IsSingleHostAddress accepts as the address of exactly one machine. One test
 * runs a fixed table of IPv4, IPv6, IPv4-mapped and non-address text. The other takes its input
 * from the machine's own network interfaces, because a subnet's broadcast address cannot be told
 * from a host address by its digits alone.
 */
#include "desktop/printing/NetworkAddress.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <string>

namespace pellora
{
namespace
{
TEST(NetworkAddressTest, OnlyAddressesOfOneHostAreSingleHostAddresses)
{
    const struct
    {
        std::string Address;
        bool SingleHost;
    } cases[] = {
        {"127.0.0.1", true},
        {"192.168.1.50", true},
        {"10.0.0.5", true},
        {"::1", true},
        {"fe80::1", true},
        {"2001:db8::7", true},
        {"::ffff:192.168.1.50", true},
        // Unspecified: Linux connects these to this machine.
        {"0.0.0.0", false},
        {"0.1.2.3", false},
        {"::", false},
        {"::ffff:0.0.0.0", false},
        // Multicast.
        {"224.0.0.1", false},
        {"239.255.255.250", false},
        {"ff02::1", false},
        {"ff05::fb", false},
        {"::ffff:224.0.0.251", false},
        // Broadcast.
        {"255.255.255.255", false},
        {"::ffff:255.255.255.255", false},
        // Not an address at all.
        {"", false},
        {"printer.example", false},
        {"127.0.0.1:9100", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsSingleHostAddress(c.Address), c.SingleHost) << c.Address;
    }
}

TEST(NetworkAddressTest, BroadcastAddressesOfThisMachinesNetworksAreRefused)
{
    ifaddrs* list = nullptr;
    ASSERT_EQ(::getifaddrs(&list), 0);
    int checked = 0;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // The flag is tested first because ifa_broadaddr shares its storage with the peer address
        // of point-to-point links. IPv6 has no broadcast, so only AF_INET entries count.
        if ((entry->ifa_flags & IFF_BROADCAST) == 0 || entry->ifa_broadaddr == nullptr ||
            entry->ifa_broadaddr->sa_family != AF_INET || entry->ifa_addr == nullptr) {
            continue;
        }
        char broadcast[INET_ADDRSTRLEN] = {};
        char own[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(entry->ifa_broadaddr)->sin_addr, broadcast,
                    sizeof(broadcast));
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, own, sizeof(own));
        EXPECT_FALSE(IsSingleHostAddress(broadcast)) << entry->ifa_name << " " << broadcast;
        EXPECT_TRUE(IsSingleHostAddress(own)) << entry->ifa_name << " " << own;
        ++checked;
    }
    ::freeifaddrs(list);
    // With no suitable interface the loop has compared nothing, so the test reports a skip instead
    // of a pass.
    if (checked == 0) {
        GTEST_SKIP() << "no IPv4 network with a broadcast address here";
    }
}
}  // namespace
}  // namespace pellora
