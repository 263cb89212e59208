#pragma once

#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/system/system_error.hpp>
#include <boost/throw_exception.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>

#include <openssl/ssl.h>

#include "common/FileDescriptor.h"
#include "desktop/certificates/OpenSslHandles.h"

namespace pellora
{
// TLS straight on a blocking socket, as the next layer of a Beast WebSocket
// stream. Asio's TLS stream pairs OpenSSL with two BIO buffers and two record
// buffers of 17 KiB each, so that it can run asynchronously; a session that
// only ever blocks on its own thread needs none of them, and with a thousand
// pages open those buffers were more than a third of the program's memory.
// Errors are reported as Asio's TLS stream reports them (OpenSSL's error code
// in Asio's ssl category, the end of the stream as eof), so callers cannot
// tell the two apart.
class BlockingTlsStream
{
public:
    // Pieces of a write smaller than this are joined into one record.
    static constexpr std::size_t kJoinedWriteBytes = 8192;

    using executor_type = boost::asio::io_context::executor_type;

    // Takes over the connected socket; the executor is only there for Beast's
    // type requirements, nothing runs on it.
    BlockingTlsStream(boost::asio::io_context& context, SSL_CTX* tls, FileDescriptor socket);

    [[nodiscard]] executor_type get_executor() noexcept { return m_executor; }  // NOLINT(readability-identifier-naming)

    // Until the deadline passes, every read, write and handshake fails with
    // timed_out once it is due; without one (the default) calls block for as
    // long as they need. The TLS shutdown does not wait for the peer's answer
    // while a deadline is set.
    using Deadline = std::optional<std::chrono::steady_clock::time_point>;
    void SetDeadline(Deadline deadline);

    // The server side of the handshake.
    void handshake(boost::system::error_code& error);  // NOLINT(readability-identifier-naming)
    void handshake()
    {
        boost::system::error_code error;
        handshake(error);
        ThrowIf(error);
    }

    // Sends close_notify and waits for the peer's, as Asio's stream does.
    void shutdown(boost::system::error_code& error);  // NOLINT(readability-identifier-naming)

    template <typename MutableBuffers>
    std::size_t read_some(const MutableBuffers& buffers, boost::system::error_code& error)  // NOLINT
    {
        return ReadSome(First<boost::asio::mutable_buffer>(buffers), error);
    }
    template <typename MutableBuffers>
    std::size_t read_some(const MutableBuffers& buffers)  // NOLINT(readability-identifier-naming)
    {
        boost::system::error_code error;
        const std::size_t count = read_some(buffers, error);
        ThrowIf(error);
        return count;
    }

    template <typename ConstBuffers>
    std::size_t write_some(const ConstBuffers& buffers, boost::system::error_code& error)  // NOLINT
    {
        // Small pieces (a frame's header and its payload) go out as one record,
        // as with Asio's stream: one system call and one packet, not two.
        std::array<char, kJoinedWriteBytes> joined;  // NOLINT(cppcoreguidelines-pro-type-member-init)
        std::size_t used = 0;
        for (auto it = boost::asio::buffer_sequence_begin(buffers);
             it != boost::asio::buffer_sequence_end(buffers) && used < joined.size(); ++it) {
            const boost::asio::const_buffer buffer(*it);
            if (used == 0 && buffer.size() >= joined.size()) {
                return WriteSome(buffer, error);
            }
            used += boost::asio::buffer_copy(boost::asio::buffer(joined.data() + used, joined.size() - used), buffer);
        }
        return WriteSome(boost::asio::const_buffer(joined.data(), used), error);
    }
    template <typename ConstBuffers>
    std::size_t write_some(const ConstBuffers& buffers)  // NOLINT(readability-identifier-naming)
    {
        boost::system::error_code error;
        const std::size_t count = write_some(buffers, error);
        ThrowIf(error);
        return count;
    }

private:
    // One TLS record at a time, like Asio's stream: the first non-empty buffer.
    template <typename Buffer, typename Buffers> static Buffer First(const Buffers& buffers)
    {
        for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers);
             ++it) {
            const Buffer buffer(*it);
            if (buffer.size() != 0) {
                return buffer;
            }
        }
        return {};
    }

    static void ThrowIf(const boost::system::error_code& error)
    {
        if (error) {
            boost::throw_exception(boost::system::system_error(error));
        }
    }

    std::size_t ReadSome(boost::asio::mutable_buffer buffer, boost::system::error_code& error);
    std::size_t WriteSome(boost::asio::const_buffer buffer, boost::system::error_code& error);
    // Runs one SSL_read_ex or SSL_write_ex of `size` bytes: the count it
    // moved, or 0 with the error.
    template <typename Call> std::size_t Transfer(std::size_t size, boost::system::error_code& error, Call call);
    // The error of a failed OpenSSL call that returned `result`.
    boost::system::error_code ErrorOf(int result) const;
    // Runs an OpenSSL call (returning 1 on success) until it succeeds, fails
    // or the deadline passes; without a deadline it runs once.
    template <typename Call> int UntilDeadline(Call call, boost::system::error_code& error);

    executor_type m_executor;
    FileDescriptor m_socket;
    openssl::SslPtr m_ssl;
    Deadline m_deadline;
};

// How Beast ends the connection under a WebSocket close: found by
// argument-dependent lookup.
void teardown(boost::beast::role_type role, BlockingTlsStream& stream,  // NOLINT(readability-identifier-naming)
              boost::system::error_code& error);
}  // namespace pellora
