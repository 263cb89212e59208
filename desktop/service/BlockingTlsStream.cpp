/*
 * Runs TLS directly on a socket descriptor and turns OpenSSL's results into Boost error codes.
 * Handshake, reads and writes pass through one loop, which calls OpenSSL once on a blocking socket
 * or, when a deadline is set, alternates calls with poll until the call succeeds, fails or runs
 * out of time. Each failure is classified from errno and the thread's OpenSSL error queue, so both
 * are cleared before a call and read before anything else can disturb them. Shutdown bypasses the
 * loop because its result of 0 means half done, not failed.
 */
#include "desktop/service/BlockingTlsStream.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>

#include <openssl/err.h>

namespace pellora
{
namespace
{
namespace net = boost::asio;

// OpenSSL's queue and errno both describe the last failure; a call starts
// with neither.
void ClearErrors()
{
    // SSL_get_error also looks at this thread's queue, so a leftover entry from an earlier call
    // would make a plain "want read" look like a fatal error.
    ERR_clear_error();
    errno = 0;
}
}  // namespace

BlockingTlsStream::BlockingTlsStream(net::io_context& context, SSL_CTX* tls, FileDescriptor socket)
    : m_executor(context.get_executor()), m_socket(std::move(socket)), m_ssl(SSL_new(tls), &SSL_free)
{
    // SSL_set_fd does not take ownership: the descriptor stays with m_socket, which is declared
    // before m_ssl and so outlives it.
    if (!m_ssl || SSL_set_fd(m_ssl.get(), m_socket.Get()) != 1) {
        ThrowIf(boost::system::error_code(static_cast<int>(ERR_get_error()), net::error::get_ssl_category()));
    }
}

void BlockingTlsStream::SetDeadline(Deadline deadline)
{
    // With a deadline the socket does not block, so that each wait can be cut
    // to the time left; a peer trickling one byte at a time cannot stretch it.
    const int flags = ::fcntl(m_socket.Get(), F_GETFL);
    if (flags >= 0) {
        ::fcntl(m_socket.Get(), F_SETFL, deadline ? flags | O_NONBLOCK : flags & ~O_NONBLOCK);
    }
    m_deadline = deadline;
}

template <typename Call> int BlockingTlsStream::UntilDeadline(Call call, boost::system::error_code& error)
{
    for (;;) {
        ClearErrors();
        // The call comes before the look at the clock, so an operation that can finish at once
        // succeeds even when the deadline has passed.
        const int result = call();
        if (result == 1) {
            error = {};
            return result;
        }
        if (!m_deadline) {
            error = ErrorOf(result);
            return result;
        }
        // The direction to wait for comes from OpenSSL, not from the operation: a write may have
        // to read protocol data first, and the reverse.
        const int reason = SSL_get_error(m_ssl.get(), result);
        if (reason != SSL_ERROR_WANT_READ && reason != SSL_ERROR_WANT_WRITE) {
            error = ErrorOf(result);
            return result;
        }
        // Recomputed on each round: with 250 ms allowed and a wake-up after 100, the next poll
        // gets at most 150. Under a millisecond truncates to 0 and times out.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(*m_deadline - std::chrono::steady_clock::now());
        pollfd waited{m_socket.Get(), static_cast<short>(reason == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
        if (left.count() <= 0 || ::poll(&waited, 1, static_cast<int>(std::max<long long>(left.count(), 1))) == 0) {
            error = net::error::timed_out;
            return 0;
        }
        // Ready, hung up or failed: the next call tells which.
    }
}

void BlockingTlsStream::handshake(boost::system::error_code& error)
{
    UntilDeadline([&] { return SSL_accept(m_ssl.get()); }, error);
}

void BlockingTlsStream::shutdown(boost::system::error_code& error)
{
    ClearErrors();
    // With a deadline set the socket does not block, so the second call fails at once if the
    // peer's close_notify has not arrived.
    int result = SSL_shutdown(m_ssl.get());
    if (result == 0) {
        // Our close_notify is out; the second call waits for the peer's.
        result = SSL_shutdown(m_ssl.get());
    }
    error = result == 1 ? boost::system::error_code() : ErrorOf(result);
}

std::size_t BlockingTlsStream::ReadSome(net::mutable_buffer buffer, boost::system::error_code& error)
{
    return Transfer(buffer.size(), error,
                    [&](std::size_t* count) { return SSL_read_ex(m_ssl.get(), buffer.data(), buffer.size(), count); });
}

std::size_t BlockingTlsStream::WriteSome(net::const_buffer buffer, boost::system::error_code& error)
{
    return Transfer(buffer.size(), error,
                    [&](std::size_t* count) { return SSL_write_ex(m_ssl.get(), buffer.data(), buffer.size(), count); });
}

template <typename Call>
std::size_t BlockingTlsStream::Transfer(std::size_t size, boost::system::error_code& error, Call call)
{
    error = {};
    // A success that never reaches OpenSSL; First hands over such a buffer when a sequence holds
    // no bytes.
    if (size == 0) {
        return 0;
    }
    std::size_t count = 0;
    // Retries repeat the same pointer and length, as OpenSSL requires of an unfinished write.
    if (UntilDeadline([&] { return call(&count); }, error) != 1) {
        return 0;
    }
    return count;
}

boost::system::error_code BlockingTlsStream::ErrorOf(int result) const
{
    // Saved first, since the OpenSSL calls below may change errno.
    const int systemError = errno;
    switch (SSL_get_error(m_ssl.get(), result)) {
    case SSL_ERROR_ZERO_RETURN:
        // The peer closed the TLS connection properly.
        return net::error::eof;
    case SSL_ERROR_SYSCALL:
        if (const unsigned long code = ERR_get_error(); code != 0) {
            return {static_cast<int>(code), net::error::get_ssl_category()};
        }
        // The socket failed, or ended without close_notify.
        return systemError != 0 ? boost::system::error_code(systemError, boost::system::system_category())
                                : boost::system::error_code(net::ssl::error::stream_truncated);
    default:
        if (const unsigned long code = ERR_get_error(); code != 0) {
            return {static_cast<int>(code), net::error::get_ssl_category()};
        }
        return net::ssl::error::unspecified_system_error;
    }
}

void teardown(boost::beast::role_type /*role*/, BlockingTlsStream& stream, boost::system::error_code& error)
{
    stream.shutdown(error);
}
}  // namespace pellora
