#pragma once

#include <arpa/inet.h>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/socket.h>

#include "common/FileDescriptor.h"
#include "tests/support/PlainConnection.h"
#include "tests/support/WaitUntil.h"

// The kernel's own table of this network namespace's TCP sockets, so that a
// test sees which sockets sit on a port instead of guessing from timing.
namespace pellora::test
{
// The states as /proc/net/tcp writes them.
enum class TcpState
{
    TimeWait = 0x06,
    Listen = 0x0A,
};

// IPv4 sockets in that state whose own end is on the port, whatever their
// address.
inline std::size_t CountSockets(std::uint16_t port, TcpState state)
{
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the column names
    std::size_t count = 0;
    while (std::getline(table, line)) {
        // "  0: 0100007F:4FBB 00000000:0000 0A ..."
        std::istringstream fields(line);
        std::string slot;
        std::string local;
        std::string remote;
        std::string status;
        if (!(fields >> slot >> local >> remote >> status)) {
            continue;
        }
        const std::size_t colon = local.rfind(':');
        if (colon != std::string::npos && std::stoul(local.substr(colon + 1), nullptr, 16) == port &&
            std::stoul(status, nullptr, 16) == static_cast<unsigned long>(state)) {
            ++count;
        }
    }
    return count;
}

// Leaves `count` connections whose end on 127.0.0.1:port waits out its time
// (TIME_WAIT, about a minute), as the service leaves them when it ends while
// pages are connected: a listener bound with SO_REUSEADDR, as the service's
// is, accepts each connection and closes it first, and the client closes once
// it has read that end. The listener is gone when this returns. Throws when
// they are not all in TIME_WAIT within 10 s.
inline void LeaveTimeWait(std::uint16_t port, int count)
{
    constexpr auto kPatience = std::chrono::seconds(10);
    const std::size_t before = CountSockets(port, TcpState::TimeWait);
    FileDescriptor listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int reuse = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::setsockopt(listener.Get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse)) != 0 ||
        ::bind(listener.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener.Get(), 1) != 0) {
        throw std::runtime_error("cannot listen on port " + std::to_string(port));
    }
    for (int connection = 0; connection < count; ++connection) {
        const FileDescriptor client = ConnectPlain(port);
        FileDescriptor accepted(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!accepted.IsValid()) {
            throw std::runtime_error("cannot accept a connection");
        }
        accepted.Reset();
        // Closing before the end has come would make the client the side
        // that waits out the time.
        if (!ClosedByServer(client, kPatience)) {
            throw std::runtime_error("the connection did not end");
        }
    }
    listener.Reset();
    if (!WaitUntil([&] { return CountSockets(port, TcpState::TimeWait) >= before + count; }, kPatience)) {
        throw std::runtime_error("the connections did not reach TIME_WAIT");
    }
}
}  // namespace pellora::test
