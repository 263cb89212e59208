#include "desktop/service/BlockingTlsStream.h"

#include <cerrno>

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
    ERR_clear_error();
    errno = 0;
}
}  // namespace

BlockingTlsStream::BlockingTlsStream(net::io_context& context, SSL_CTX* tls, FileDescriptor socket)
    : m_executor(context.get_executor()), m_socket(std::move(socket)), m_ssl(SSL_new(tls), &SSL_free)
{
    if (!m_ssl || SSL_set_fd(m_ssl.get(), m_socket.Get()) != 1) {
        ThrowIf(boost::system::error_code(static_cast<int>(ERR_get_error()), net::error::get_ssl_category()));
    }
}

void BlockingTlsStream::handshake(boost::system::error_code& error)
{
    ClearErrors();
    const int result = SSL_accept(m_ssl.get());
    error = result == 1 ? boost::system::error_code() : ErrorOf(result);
}

void BlockingTlsStream::shutdown(boost::system::error_code& error)
{
    ClearErrors();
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
    if (size == 0) {
        return 0;
    }
    ClearErrors();
    std::size_t count = 0;
    const int result = call(&count);
    if (result != 1) {
        error = ErrorOf(result);
        return 0;
    }
    return count;
}

boost::system::error_code BlockingTlsStream::ErrorOf(int result) const
{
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
