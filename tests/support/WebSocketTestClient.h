#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/FileDescriptor.h"
#include "desktop/certificates/OpenSslHandles.h"

namespace pellora::test
{
enum class Opcode : std::uint8_t
{
    Continuation = 0x0,
    Text = 0x1,
    Binary = 0x2,
    Close = 0x8,
    Ping = 0x9,
    Pong = 0xA,
};

struct Frame
{
    Opcode Code = Opcode::Continuation;
    bool Final = true;
    std::string Payload;
};

// A deliberately plain WebSocket client over TLS (OpenSSL on a blocking
// socket, frames built by hand) that the tests and the benchmark drive byte by
// byte: any header lines, fragments of any size, and close codes that
// library clients refuse to report (403). Every wait is bounded by the
// timeout; running into it throws.
class WebSocketTestClient
{
public:
    struct Options
    {
        // PEM of the certificate the server must present for "localhost";
        // empty accepts any certificate.
        std::string TrustedCertificatePem;
        // Highest TLS version offered (0: the library's highest).
        int MaxTlsVersion = 0;
        std::chrono::milliseconds Timeout{30000};
    };

    enum class ReadOutcome
    {
        Data,
        Closed,
        TimedOut,
    };

    // Connects to 127.0.0.1:port and completes the TLS handshake. Throws
    // std::runtime_error when either fails.
    explicit WebSocketTestClient(std::uint16_t port, Options options);
    explicit WebSocketTestClient(std::uint16_t port) : WebSocketTestClient(port, Options{}) {}
    ~WebSocketTestClient();
    WebSocketTestClient(const WebSocketTestClient&) = delete;
    WebSocketTestClient& operator=(const WebSocketTestClient&) = delete;

    // A WebSocket upgrade request (version 13) with the given extra header lines.
    static std::string UpgradeRequest(const std::vector<std::string>& headerLines);

    void Send(std::string_view bytes);
    // Reads up to the empty line that ends a response head; empty when the
    // server closed the connection first.
    std::string ReadResponseHead();
    // Sends the upgrade request and reads the answer: true for 101.
    bool Upgrade(const std::vector<std::string>& headerLines);

    // One masked frame.
    void SendFrame(Opcode code, std::string_view payload, bool final = true);
    void SendText(std::string_view text) { SendFrame(Opcode::Text, text); }
    void SendBinary(std::string_view bytes) { SendFrame(Opcode::Binary, bytes); }

    // The next frame from the server; throws when the connection closes or the
    // timeout passes first.
    Frame ReadFrame();

    // Waits at most the time for anything from the server: bytes, the end of
    // the connection, or neither.
    ReadOutcome WaitForAnything(std::chrono::milliseconds time);

    // True when the server ends the connection (TLS close, FIN or reset) before
    // the timeout, reading and dropping whatever comes first.
    bool WaitUntilClosedByServer();

private:
    ReadOutcome ReadMore();
    void Fill(std::size_t count);
    void SetReceiveTimeout(std::chrono::milliseconds time);

    FileDescriptor m_socket;
    openssl::SslCtxPtr m_context;
    openssl::SslPtr m_ssl;
    std::string m_received;
    std::chrono::milliseconds m_timeout;
};
}  // namespace pellora::test
