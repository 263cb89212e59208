#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/FileDescriptor.h"

namespace pellora::test
{
// A print scheduler that takes connections and never answers (hung, or
// stopped in a debugger): it listens on a unix socket at the path and holds
// every connection open, unread, until it goes. Point CUPS_SERVER at the path.
class SilentScheduler
{
public:
    explicit SilentScheduler(std::string path) : m_path(std::move(path))
    {
        m_listener.Reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        m_path.copy(address.sun_path, sizeof(address.sun_path) - 1);
        constexpr int kBacklog = 16;
        if (::bind(m_listener.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(m_listener.Get(), kBacklog) != 0) {
            throw std::runtime_error("cannot listen on " + m_path);
        }
        std::array<int, 2> wake{};
        if (::pipe2(wake.data(), O_CLOEXEC) != 0) {
            throw std::runtime_error("cannot make a pipe");
        }
        m_wakeRead.Reset(wake[0]);
        m_wakeWrite.Reset(wake[1]);
        m_thread = std::thread([this] { Run(); });
    }
    ~SilentScheduler()
    {
        m_wakeWrite.Reset();  // the thread sees the pipe's end
        m_thread.join();
        ::unlink(m_path.c_str());
    }
    SilentScheduler(const SilentScheduler&) = delete;
    SilentScheduler& operator=(const SilentScheduler&) = delete;

    // Connections taken so far.
    [[nodiscard]] std::size_t AcceptedCount() const { return m_accepted.load(); }

private:
    void Run()
    {
        std::vector<FileDescriptor> held;
        for (;;) {
            std::array<pollfd, 2> watched{{{m_listener.Get(), POLLIN, 0}, {m_wakeRead.Get(), POLLIN, 0}}};
            if (::poll(watched.data(), watched.size(), -1) < 0 || watched[1].revents != 0) {
                return;
            }
            held.emplace_back(::accept4(m_listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
            ++m_accepted;
        }
    }

    std::string m_path;
    FileDescriptor m_listener;
    FileDescriptor m_wakeRead;
    FileDescriptor m_wakeWrite;
    std::atomic<std::size_t> m_accepted{0};
    std::thread m_thread;
};
}  // namespace pellora::test
