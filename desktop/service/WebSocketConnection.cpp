#include "desktop/service/WebSocketConnection.h"

#include <array>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <csignal>
#include <memory>
#include <pthread.h>
#include <string>

#include <openssl/err.h>

#include "desktop/service/BlockingTlsStream.h"
#include "desktop/service/MappedMessageBuffer.h"
#include "desktop/service/MessageMemoryBudget.h"
#include "desktop/service/PlainRequestAnswer.h"
#include "desktop/service/RequestHead.h"
#include "desktop/service/ServiceConstants.h"

namespace pellora
{
namespace
{
namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using TlsStream = BlockingTlsStream;
using WebSocket = websocket::stream<TlsStream>;

constexpr std::string_view kEndOfHead = "\r\n\r\n";

// After closing a session for its message's size, what the page still sends
// (the rest of the message, its own close frame) is read and dropped for at
// most this long, so that the close frame is not lost to a reset.
constexpr std::chrono::milliseconds kCloseDrainTime{5000};

// Reads and drops whatever the client sends until it goes, the socket is shut
// down or the stream's deadline passes; returns which.
beast::error_code WaitUntilClientLeaves(TlsStream& tls)
{
    std::array<char, 4096> sink{};
    beast::error_code error;
    while (!error) {
        tls.read_some(net::buffer(sink), error);
    }
    return error;
}

std::string DurationText(std::chrono::milliseconds time)
{
    return time.count() % 1000 == 0 ? std::to_string(time.count() / 1000) + " s" : std::to_string(time.count()) + " ms";
}

// The buffer failed Beast's read, which leaves its stream failed, so the close
// frame (final, opcode close, the status) is written by hand.
void CloseForMemory(TlsStream& tls)
{
    constexpr std::uint16_t code = service::kMessageTooBigCloseCode;
    const std::array<unsigned char, 4> frame = {0x88, 0x02, static_cast<unsigned char>(code >> 8),
                                                static_cast<unsigned char>(code & 0xFF)};
    beast::error_code error;
    net::write(tls, net::buffer(frame), error);
    if (!error) {
        tls.SetDeadline(std::chrono::steady_clock::now() + kCloseDrainTime);
        WaitUntilClientLeaves(tls);
    }
}

// Answers a request that is no upgrade and ends the connection at once, not
// waiting for the client's close_notify: a page must not be able to keep
// connections (and their threads) open with plain requests.
void AnswerAndClose(TlsStream& tls, const RequestHead& request)
{
    net::write(tls, net::buffer(AnswerPlainRequest(request.Method, request.Path)));
    // With a deadline the shutdown sends close_notify and does not wait.
    tls.SetDeadline(std::chrono::steady_clock::now());
    beast::error_code ignored;
    tls.shutdown(ignored);
}

// The client's alert says that it does not trust our certificate.
bool IsCertificateRefusal(const boost::system::error_code& error)
{
    if (error.category() != net::error::get_ssl_category()) {
        return false;
    }
    const auto code = static_cast<unsigned long>(error.value());
    const auto reason = static_cast<int>(ERR_GET_REASON(code));
    return ERR_GET_LIB(code) == ERR_LIB_SSL &&
           (reason == SSL_R_TLSV1_ALERT_UNKNOWN_CA || reason == SSL_R_SSLV3_ALERT_BAD_CERTIFICATE ||
            reason == SSL_R_SSLV3_ALERT_CERTIFICATE_UNKNOWN);
}

void ReportTlsFailure(const boost::system::error_code& error, WebSocketConnectionEvents& events)
{
    if (error.category() != net::error::get_ssl_category()) {
        return;
    }
    const auto reason = static_cast<int>(ERR_GET_REASON(static_cast<unsigned long>(error.value())));
    // OpenSSL numbers an alert received from the peer as an offset reason.
    const bool remote = reason >= SSL_AD_REASON_OFFSET && reason < SSL_AD_REASON_OFFSET + 256;
    events.TlsFailed(remote ? reason - SSL_AD_REASON_OFFSET : reason, true, remote);
}

void Serve(WebSocket& ws, const ConnectionLimits& limits, WebSocketConnectionEvents& events)
{
    TlsStream& tls = ws.next_layer();
    // Until the upgrade is done, a connection costs a thread for nothing.
    if (limits.RequestTime.count() > 0) {
        tls.SetDeadline(std::chrono::steady_clock::now() + limits.RequestTime);
    }
    boost::system::error_code handshakeError;
    tls.handshake(handshakeError);
    if (handshakeError) {
        if (IsCertificateRefusal(handshakeError)) {
            events.CertificateRefused();
        }
        throw boost::system::system_error(handshakeError);
    }

    std::string received;
    const std::size_t headSize = net::read_until(tls, net::dynamic_buffer(received, kMaxRequestHeadBytes), kEndOfHead);
    const std::string_view head(received.data(), headSize);

    const RequestHead request = ReadRequestHead(head);
    if (!request.IsUpgrade) {
        // Still within the request's time, if there is one: it bounds a client
        // that does not read the answer.
        AnswerAndClose(tls, request);
        return;
    }
    const RequestVerdict verdict = events.UpgradeRequested(request.Origin);
    if (verdict == RequestVerdict::Close) {
        return;
    }
    if (received.size() != headSize) {
        // A client must wait for the 101 answer before it sends frames.
        return;
    }

    ws.read_message_max(service::kMaxMessageBytes);
    ws.accept(request.Message);
    if (verdict == RequestVerdict::Refuse || verdict == RequestVerdict::Busy) {
        // Frames the client sent meanwhile are read and dropped by the close,
        // still within the request's time.
        ws.close(websocket::close_reason(verdict == RequestVerdict::Refuse ? service::kBlockedSiteCloseCode
                                                                           : service::kTryAgainLaterCloseCode));
        return;
    }
    tls.SetDeadline(std::nullopt);

    MappedMessageBuffer message(service::kMaxMessageBytes, limits.MessageMemory);
    for (;;) {
        try {
            ws.read(message);
        } catch (const boost::system::system_error&) {
            if (!message.OverBudget()) {
                throw;
            }
            message.Release();
            events.LimitReached("closed a session",
                                "its message would pass the memory limit of " +
                                    std::to_string(limits.MessageMemory->Limit() / service::kBytesPerMiB) +
                                    " MiB for all messages (" + std::string(service::kMessageMemoryLimitKey) + ")");
            CloseForMemory(tls);
            return;
        }
        const std::string_view bytes(static_cast<const char*>(message.data().data()), message.size());
        std::vector<std::string> replies;
        if (ws.got_text()) {
            if (std::optional<std::string> reply = events.TextMessageReceived(bytes)) {
                replies.push_back(std::move(*reply));
            }
        } else {
            replies = events.BinaryMessageReceived(bytes);
        }
        // Handled: the session holds none of the budget while it writes the
        // answers (to a page that may be slow to read them) or waits idle.
        message.EndMessage();
        for (const std::string& reply : replies) {
            ws.text(true);
            ws.write(net::buffer(reply));
        }
    }
}

// Beast's stream wants an executor from its next layer; the sessions' TLS
// streams block on their own threads, so nothing is ever queued on or
// registered with this context. It is never destroyed: a session thread may
// still be finishing while the program exits.
net::io_context& SharedIoContext()
{
    static net::io_context* const context = std::make_unique<net::io_context>().release();
    return *context;
}
}  // namespace

void ServeWebSocketConnection(FileDescriptor socket, SSL_CTX* context, const ConnectionLimits& limits,
                              WebSocketConnectionEvents& events)
{
    // OpenSSL writes to the socket with write(), which raises SIGPIPE once the
    // page has gone and would end the whole program. Blocked on this thread
    // (the session's own, which starts no programs), the write fails with
    // EPIPE instead and only this session ends.
    sigset_t brokenPipe;
    sigemptyset(&brokenPipe);
    sigaddset(&brokenPipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &brokenPipe, nullptr);

    // Plain blocking I/O on this thread: an idle connection sleeps in the
    // kernel, and a shutdown of the socket from another thread wakes it.
    try {
        WebSocket ws(SharedIoContext(), context, std::move(socket));
        Serve(ws, limits, events);
    } catch (const boost::system::system_error& error) {
        if (error.code() == net::error::timed_out) {
            events.LimitReached("closed a connection", "the TLS handshake and the request took longer than " +
                                                           DurationText(limits.RequestTime));
            return;
        }
        ReportTlsFailure(error.code(), events);
    }
}
}  // namespace pellora
