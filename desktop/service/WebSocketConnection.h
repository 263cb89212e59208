#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/types.h>

#include "common/FileDescriptor.h"

// The TLS, HTTP/1.1 and WebSocket layer of one connection (Boost.Beast over
// OpenSSL). It knows nothing of origins, handlers or threads: a session tells
// it what to do through these events.
namespace pellora
{
enum class RequestVerdict
{
    Close,   // close the connection at once, answering nothing
    Serve,   // answer an upgrade with 101 and deliver its messages
    Refuse,  // answer an upgrade with 101, then close the WebSocket with status 403; deliver nothing
    Busy,    // answer an upgrade with 101, then close the WebSocket with status 1013; deliver nothing
};

class MessageMemoryBudget;

// What one connection may take.
struct ConnectionLimits
{
    // Shared by all connections, counting a message from its first frame until
    // it has been handled; null: messages are bounded by their own size only.
    MessageMemoryBudget* MessageMemory = nullptr;
    // For the TLS handshake and the upgrade request together.
    std::chrono::milliseconds RequestTime{0};
};

class WebSocketConnectionEvents
{
public:
    virtual ~WebSocketConnectionEvents() = default;

    // A WebSocket upgrade request has been read; origin is the value of its
    // Origin header as RequestHead::Origin reads it, empty when it has none.
    // A request that is no upgrade never gets here: the connection answers it
    // itself (AnswerPlainRequest) and closes.
    virtual RequestVerdict UpgradeRequested(const std::string& origin) = 0;

    // A complete message, its fragments joined. The text's result, when there is
    // one (empty text included), is sent back as one text message before the
    // next message is read.
    virtual std::optional<std::string> TextMessageReceived(std::string_view text) = 0;
    // The binary's result is sent back as text messages, in order, before the
    // next message is read.
    virtual std::vector<std::string> BinaryMessageReceived(std::string_view bytes) = 0;

    // TLS failed: OpenSSL's reason code, or the alert number when the peer
    // sent an alert (remote).
    virtual void TlsFailed(int code, bool fatal, bool remote) = 0;

    // The TLS handshake failed because the client does not trust the server's
    // certificate: its alert was unknown_ca, bad_certificate or
    // certificate_unknown (which Chromium sends). TlsFailed follows.
    virtual void CertificateRefused() = 0;

    // The connection is being closed because it reached one of its limits:
    // what was done and why, for the log.
    virtual void LimitReached(std::string_view what, std::string_view why) = 0;
};

// Serves one accepted TCP connection on the calling thread until the client
// goes, the connection fails or the socket is shut down from another thread
// (which is how a session is stopped). Connection errors end it quietly;
// exceptions thrown by the events end the connection and are passed on.
// A request that is no WebSocket upgrade is answered with a small page or an
// error status and the connection closed, without any event.
// A handshake and request not done within limits.RequestTime end the
// connection; a message that would pass the memory budget ends it with close
// status 1009.
void ServeWebSocketConnection(FileDescriptor socket, SSL_CTX* context, const ConnectionLimits& limits,
                              WebSocketConnectionEvents& events);
}  // namespace pellora
