/*
 * Plays a printer on the loopback interface for tests. One background thread runs a poll loop that
 * accepts connections, reads them and files their bytes when they end. The list of open
 * connections belongs to that thread alone; the ended connections, the joined bytes and the
 * accepted count are shared with the test's thread, under one mutex and with a notification after
 * each change. A pipe exists only to stop the loop: the destructor closes its write end and then
 * joins the thread.
 */
#include "tests/support/CaptureListener.h"

#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace pellora::test
{
namespace
{
// Reads errno, so it must be called before anything else can change it.
[[noreturn]] void ThrowSystemError(const std::string& what)
{
    throw std::system_error(errno, std::system_category(), what);
}

// A TCP socket bound to 127.0.0.1 on the port (0: one the system picks).
FileDescriptor BindLoopback(std::uint16_t& port)
{
    FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.IsValid()) {
        ThrowSystemError("socket");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::bind(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ThrowSystemError("bind");
    }
    // With port 0 the system picks the port during bind, so the real number has to be asked for
    // afterwards and is handed back through the reference.
    socklen_t length = sizeof(address);
    if (::getsockname(socket.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ThrowSystemError("getsockname");
    }
    port = ntohs(address.sin_port);
    return socket;
}
}  // namespace

CaptureListener::CaptureListener(Mode mode, std::uint16_t port) : m_mode(mode), m_port(port)
{
    m_listener = BindLoopback(m_port);
    constexpr int kBacklog = 16;
    if (::listen(m_listener.Get(), kBacklog) != 0) {
        ThrowSystemError("listen");
    }
    std::array<int, 2> wake{};
    if (::pipe2(wake.data(), O_CLOEXEC) != 0) {
        ThrowSystemError("pipe2");
    }
    m_wakeRead = FileDescriptor(wake[0]);
    m_wakeWrite = FileDescriptor(wake[1]);
    // Started last, because Run uses the sockets and the pipe at once. The socket already listens,
    // so a peer can connect as soon as the constructor returns.
    m_thread = std::thread([this] { Run(); });
}

CaptureListener::~CaptureListener()
{
    // Closing the write end wakes the thread's poll with end of input.
    m_wakeWrite.Reset();
    m_thread.join();
}

void CaptureListener::Run()
{
    std::vector<Open> open;
    for (;;) {
        // Rebuilt each round with fixed places: 0 is the pipe, 1 the listener, and connection i
        // stands at i + 2.
        std::vector<pollfd> watched;
        watched.push_back({m_wakeRead.Get(), POLLIN, 0});
        watched.push_back({m_listener.Get(), POLLIN, 0});
        for (const Open& connection : open) {
            watched.push_back({connection.Socket.Get(), POLLIN, 0});
        }
        if (::poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // A closed write end shows up as POLLHUP, which poll reports unasked, so any event counts.
        // Connections still open are dropped without being recorded as ended.
        if (watched[0].revents != 0) {
            return;  // the owner is going away
        }
        // Connections first, by position, before the list can grow.
        std::vector<Open> still;
        for (std::size_t i = 0; i < open.size(); ++i) {
            // Read is called only when poll reported something, because it would otherwise block
            // the loop on a silent peer.
            if (watched[i + 2].revents != 0 && Read(open[i])) {
                const std::lock_guard lock(m_mutex);
                m_ended.push_back(std::move(open[i].Bytes));
                m_changed.notify_all();
                continue;
            }
            still.push_back(std::move(open[i]));
        }
        // Entries not carried over are destroyed here, which closes their sockets. In
        // ResetAfterFirstBytes mode this close sends the reset.
        open = std::move(still);
        if (watched[1].revents != 0) {
            Accept(open);
        }
    }
}

void CaptureListener::Accept(std::vector<Open>& open)
{
    // After a failure the loop simply polls again.
    FileDescriptor socket(::accept4(m_listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!socket.IsValid()) {
        return;
    }
    open.push_back({std::move(socket), {}});
    const std::lock_guard lock(m_mutex);
    ++m_accepted;
    m_changed.notify_all();
}

bool CaptureListener::Read(Open& connection)
{
    std::array<char, 65536> buffer{};
    const ssize_t count = ::read(connection.Socket.Get(), buffer.data(), buffer.size());
    // An interrupted or empty read leaves the connection open. Any other error, such as a reset by
    // the peer, ends it, and the bytes received so far are kept.
    if (count < 0) {
        return errno != EINTR && errno != EAGAIN;
    }
    if (count == 0) {
        return true;
    }
    connection.Bytes.append(buffer.data(), static_cast<std::size_t>(count));
    {
        // Only the joined bytes need the lock; the connection's own are seen by this thread alone
        // until it ends.
        const std::lock_guard lock(m_mutex);
        m_allBytes.append(buffer.data(), static_cast<std::size_t>(count));
        m_changed.notify_all();
    }
    if (m_mode == Mode::ResetAfterFirstBytes) {
        // Lingering for zero seconds makes the close send a reset instead of
        // a graceful end.
        const linger abort{1, 0};
        ::setsockopt(connection.Socket.Get(), SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
        return true;
    }
    return false;
}

bool CaptureListener::WaitForConnections(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    // The condition is checked before waiting and after each wake-up, so connections that ended
    // earlier count and a stray wake-up does no harm.
    return m_changed.wait_for(lock, timeout, [&] { return m_ended.size() >= count; });
}

bool CaptureListener::WaitForBytes(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    // Counts bytes of connections that are still open too, so it can return before any has ended.
    return m_changed.wait_for(lock, timeout, [&] { return m_allBytes.size() >= count; });
}

std::vector<std::string> CaptureListener::Connections() const
{
    const std::lock_guard lock(m_mutex);
    return m_ended;
}

std::size_t CaptureListener::AcceptedCount() const
{
    const std::lock_guard lock(m_mutex);
    return m_accepted;
}

std::string CaptureListener::AllBytes() const
{
    const std::lock_guard lock(m_mutex);
    return m_allBytes;
}

// BindLoopback reads m_port as 0 and then stores the chosen port in it. Were m_port initialized
// after the socket, its 0 would overwrite that port.
RefusingPort::RefusingPort() : m_socket(BindLoopback(m_port))
{
}
}  // namespace pellora::test
