#pragma once

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <vector>

#include "common/FileDescriptor.h"

namespace pellora::test
{
// A network printer that stopped taking data (out of labels): a loopback
// listener that accepts connections and never reads them, with a receive
// buffer so small that a large job's write stalls after a few hundred
// kilobytes.
class StalledPrinter
{
public:
    StalledPrinter() : m_listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        // Set before listening, so that the connections take it over.
        const int receiveBuffer = 4096;
        ::setsockopt(m_listener.Get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(m_listener.Get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(m_listener.Get(), 16) != 0 ||
            ::getsockname(m_listener.Get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            throw std::system_error(errno, std::system_category(), "stalled printer");
        }
        m_port = ntohs(address.sin_port);
        m_accepting = std::thread([this] { Accept(); });
    }

    ~StalledPrinter()
    {
        // Wakes the accept below.
        ::shutdown(m_listener.Get(), SHUT_RDWR);
        m_accepting.join();
    }

    StalledPrinter(const StalledPrinter&) = delete;
    StalledPrinter& operator=(const StalledPrinter&) = delete;

    [[nodiscard]] std::uint16_t Port() const noexcept { return m_port; }

    // Connections taken so far: a job has reached the printer.
    [[nodiscard]] std::size_t AcceptedCount() const noexcept { return m_accepted; }

private:
    void Accept()
    {
        for (;;) {
            FileDescriptor connection(::accept4(m_listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!connection.IsValid()) {
                if (errno == EINTR || errno == ECONNABORTED) {
                    continue;
                }
                return;
            }
            std::lock_guard lock(m_mutex);
            m_connections.push_back(std::move(connection));
            ++m_accepted;
        }
    }

    FileDescriptor m_listener;
    std::uint16_t m_port = 0;
    std::atomic<std::size_t> m_accepted = 0;
    std::mutex m_mutex;
    std::vector<FileDescriptor> m_connections;  // held open, never read
    std::thread m_accepting;
};
}  // namespace pellora::test
