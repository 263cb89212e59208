#pragma once

#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/time.h>

#include "common/FileDescriptor.h"

// Plain TCP connections to a loopback service, for clients that never start
// TLS.
namespace pellora::test
{
inline FileDescriptor ConnectPlain(std::uint16_t port)
{
    FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!socket.IsValid() ||
        ::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        throw std::runtime_error("cannot connect");
    }
    return socket;
}

// True when the server ends the connection (FIN or reset) within the patience,
// reading and dropping what comes first.
inline bool ClosedByServer(const FileDescriptor& socket, std::chrono::seconds patience)
{
    timeval timeout{};
    timeout.tv_sec = static_cast<time_t>(patience.count());
    ::setsockopt(socket.Get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    constexpr int kMaxReads = 64;
    std::array<char, 4096> sink{};
    for (int read = 0; read < kMaxReads; ++read) {
        const ssize_t got = ::recv(socket.Get(), sink.data(), sink.size(), 0);
        if (got == 0 || (got < 0 && errno == ECONNRESET)) {
            return true;
        }
        if (got < 0) {
            return false;
        }
    }
    return false;
}
}  // namespace pellora::test
