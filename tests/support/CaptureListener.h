#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/FileDescriptor.h"

namespace pellora::test
{
// How long the waits below give a printer path by default: generous, since a
// loaded machine can be slow to schedule the CUPS backend.
inline constexpr std::chrono::milliseconds kCaptureWait{15000};

// A TCP listener on 127.0.0.1, on a port of the system's choosing unless one
// is given (throws std::system_error when that one is taken), that plays a
// printer: it accepts every connection on its own thread and records the
// bytes each one carried, until the peer closes it.
class CaptureListener
{
public:
    enum class Mode
    {
        Capture,  // read every byte until the peer closes
        // Abort the connection as soon as its first bytes arrived: the peer,
        // certainly connected by then, sees its writes fail with a reset.
        ResetAfterFirstBytes,
    };

    explicit CaptureListener(Mode mode = Mode::Capture, std::uint16_t port = 0);
    ~CaptureListener();
    CaptureListener(const CaptureListener&) = delete;
    CaptureListener& operator=(const CaptureListener&) = delete;

    [[nodiscard]] std::uint16_t Port() const noexcept { return m_port; }

    // Waits until at least `count` connections have ended; false when the time
    // ran out first.
    bool WaitForConnections(std::size_t count, std::chrono::milliseconds timeout = kCaptureWait) const;

    // Waits until the connections together carried at least `count` bytes.
    bool WaitForBytes(std::size_t count, std::chrono::milliseconds timeout = kCaptureWait) const;

    // The bytes of every connection that has ended, in the order they ended.
    [[nodiscard]] std::vector<std::string> Connections() const;

    // Connections accepted so far, open or ended.
    [[nodiscard]] std::size_t AcceptedCount() const;

    // Every byte received so far, all connections joined in order of arrival.
    [[nodiscard]] std::string AllBytes() const;

private:
    struct Open
    {
        FileDescriptor Socket;
        std::string Bytes;
    };

    void Run();
    void Accept(std::vector<Open>& open);
    // Reads what is there; true when the connection has ended.
    bool Read(Open& connection);

    Mode m_mode;
    FileDescriptor m_listener;
    FileDescriptor m_wakeRead;
    FileDescriptor m_wakeWrite;
    std::uint16_t m_port = 0;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<std::string> m_ended;
    std::string m_allBytes;
    std::size_t m_accepted = 0;

    std::thread m_thread;
};

// A loopback port that refuses every connection: a socket is bound to it but
// never listens, so nobody else can take the port while the object lives.
class RefusingPort
{
public:
    RefusingPort();
    [[nodiscard]] std::uint16_t Port() const noexcept { return m_port; }

private:
    // Before the socket, which sets it while it is made.
    std::uint16_t m_port = 0;
    FileDescriptor m_socket;
};
}  // namespace pellora::test
