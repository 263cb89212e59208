#pragma once

#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <optional>
#include <stdexcept>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/types.h>

#include "common/FileDescriptor.h"

namespace pellora::test
{
// 127.0.0.1 and the port (0: any free one).
inline sockaddr_in LoopbackAddress(std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Binds the socket to the address; false when the system refuses.
inline bool CanBind(const FileDescriptor& socket, const sockaddr_in& address)
{
    return ::bind(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

// A port on 127.0.0.1 that nothing listens on right now.
inline std::uint16_t FreePort()
{
    FileDescriptor probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = LoopbackAddress(0);
    socklen_t size = sizeof(address);
    if (!CanBind(probe, address) || ::getsockname(probe.Get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        throw std::runtime_error("no free port");
    }
    return ntohs(address.sin_port);
}

// The first of `count` ports in a row on 127.0.0.1 that nothing listens on
// right now (a few tries; 0 when none was found).
inline std::uint16_t FreePorts(std::uint16_t count)
{
    constexpr int kTries = 20;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        const std::uint16_t first = FreePort();
        bool allFree = first <= 65535 - count;
        for (std::uint16_t offset = 1; allFree && offset < count; ++offset) {
            FileDescriptor probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            sockaddr_in address = LoopbackAddress(static_cast<std::uint16_t>(first + offset));
            allFree = CanBind(probe, address);
        }
        if (allFree) {
            return first;
        }
    }
    return 0;
}

// Another program's listener on 127.0.0.1:port, for as long as the result
// lives; with an account, that account's (the kernel takes a socket's owner
// from the creating thread's file-system uid, which only root may change).
inline FileDescriptor HoldPort(std::uint16_t port, std::optional<uid_t> account = std::nullopt)
{
    const int previous = account ? ::setfsuid(*account) : -1;
    FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (account) {
        ::setfsuid(static_cast<uid_t>(previous));
    }
    sockaddr_in address = LoopbackAddress(port);
    if (!CanBind(socket, address) || ::listen(socket.Get(), 1) != 0) {
        throw std::runtime_error("cannot hold the port");
    }
    return socket;
}
}  // namespace pellora::test
