/*
 * Speaks just enough HTTP and WebSocket framing over a blocking TLS connection for a test to
 * control the bytes it sends. The constructor connects and completes the handshake; Upgrade()
 * comes next for a normal session, while Send() can put raw bytes on the connection at any point.
 * Received data passes through ReadMore() into m_received, and the head and frame readers cut
 * their part off its front, so bytes that arrive early wait there for the next reader. Control
 * frames go to the caller like any other and are not answered here.
 */
#include "tests/support/WebSocketTestClient.h"

#include <arpa/inet.h>
#include <array>
#include <csignal>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdexcept>
#include <sys/socket.h>

#include <openssl/err.h>
#include <openssl/pem.h>

namespace pellora::test
{
namespace
{
constexpr std::string_view kEndOfHead = "\r\n\r\n";
// RFC 6455 requires clients to mask their frames; a fixed key keeps the bytes sent the same on
// every run.
constexpr std::array<unsigned char, 4> kMask = {0x37, 0xfa, 0x21, 0x3d};
constexpr std::size_t kReadChunk = std::size_t{64} * 1024;

[[noreturn]] void Fail(const std::string& what)
{
    // Reports the oldest queued OpenSSL error and drops the rest, so that a later failure does not
    // show leftovers of this one.
    std::array<char, 256> reason{};
    ERR_error_string_n(ERR_get_error(), reason.data(), reason.size());
    ERR_clear_error();
    throw std::runtime_error("WebSocket test client: " + what + " (" + reason.data() + ")");
}

// Splits off whole seconds because tv_usec must stay below one million: 1500 ms becomes 1 s and
// 500000 us.
timeval ToTimeval(std::chrono::milliseconds time)
{
    timeval value{};
    value.tv_sec = static_cast<time_t>(time.count() / 1000);
    value.tv_usec = static_cast<suseconds_t>((time.count() % 1000) * 1000);
    return value;
}
}  // namespace

WebSocketTestClient::WebSocketTestClient(std::uint16_t port, Options options) : m_timeout(options.Timeout)
{
    // OpenSSL writes with write(): a server that has already closed must fail
    // the send, not end the test process with SIGPIPE.
    static const bool ignoringBrokenPipes = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    // The static initialiser runs once, but the ignored signal applies to the whole process, not
    // just to this client.
    static_cast<void>(ignoringBrokenPipes);
    m_socket = FileDescriptor(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!m_socket.IsValid()) {
        Fail("socket");
    }
    // Both time-outs are set before connecting, so they already cover the handshake; on Linux the
    // send time-out bounds connect() too.
    const timeval timeout = ToTimeval(m_timeout);
    ::setsockopt(m_socket.Get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    SetReceiveTimeout(m_timeout);
    // Small frames leave at once instead of waiting to be merged with later ones.
    const int noDelay = 1;
    ::setsockopt(m_socket.Get(), IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof(noDelay));

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(m_socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        Fail("connect");
    }

    m_context.reset(SSL_CTX_new(TLS_client_method()));
    if (!m_context) {
        Fail("SSL_CTX_new");
    }
    if (options.MaxTlsVersion != 0) {
        // Old versions are switched off by the security level as well.
        SSL_CTX_set_security_level(m_context.get(), 0);
        // 0 lets the range start at the library's lowest version, so a configured minimum cannot
        // exclude the maximum chosen below.
        SSL_CTX_set_min_proto_version(m_context.get(), 0);
        SSL_CTX_set_max_proto_version(m_context.get(), options.MaxTlsVersion);
    }
    if (!options.TrustedCertificatePem.empty()) {
        openssl::BioPtr pem(BIO_new_mem_buf(options.TrustedCertificatePem.data(),
                                            static_cast<int>(options.TrustedCertificatePem.size())));
        // The store takes its own reference to the certificate, so this handle may go at the end
        // of the block.
        openssl::X509Ptr trusted(PEM_read_bio_X509(pem.get(), nullptr, nullptr, nullptr));
        if (!trusted || X509_STORE_add_cert(SSL_CTX_get_cert_store(m_context.get()), trusted.get()) != 1) {
            Fail("trusted certificate");
        }
        // Without this call a client context accepts whatever certificate the server presents.
        SSL_CTX_set_verify(m_context.get(), SSL_VERIFY_PEER, nullptr);
    }

    m_ssl.reset(SSL_new(m_context.get()));
    // SSL_set_fd does not take ownership: m_socket still owns the descriptor and has to outlive
    // m_ssl.
    if (!m_ssl || SSL_set_fd(m_ssl.get(), m_socket.Get()) != 1) {
        Fail("SSL_new");
    }
    SSL_set_tlsext_host_name(m_ssl.get(), "localhost");
    // The name sent above only tells the server which host is wanted; this one makes verification
    // also match the certificate against it.
    if (!options.TrustedCertificatePem.empty()) {
        SSL_set1_host(m_ssl.get(), "localhost");
    }
    if (SSL_connect(m_ssl.get()) != 1) {
        Fail("TLS handshake");
    }
}

// Members go in reverse order of declaration: m_ssl first, then m_context, and m_socket last,
// after its user.
WebSocketTestClient::~WebSocketTestClient() = default;

void WebSocketTestClient::SetReceiveTimeout(std::chrono::milliseconds time)
{
    const timeval timeout = ToTimeval(time);
    ::setsockopt(m_socket.Get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
}

std::string WebSocketTestClient::UpgradeRequest(const std::vector<std::string>& headerLines)
{
    std::string request = "GET /socket HTTP/1.1\r\n"
                          "Host: localhost\r\n"
                          "Upgrade: websocket\r\n"
                          "Connection: Upgrade\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                          "Sec-WebSocket-Version: 13\r\n";
    for (const std::string& line : headerLines) {
        request += line + "\r\n";
    }
    return request + "\r\n";
}

void WebSocketTestClient::Send(std::string_view bytes)
{
    // Advances by what was actually written, so the loop also copes with partial writes. Empty
    // input sends nothing.
    while (!bytes.empty()) {
        std::size_t written = 0;
        if (SSL_write_ex(m_ssl.get(), bytes.data(), bytes.size(), &written) != 1) {
            Fail("send");
        }
        bytes.remove_prefix(written);
    }
}

// Does a single read and appends what came to m_received; it never removes anything and leaves it
// to the caller whether a close or time-out is an error.
WebSocketTestClient::ReadOutcome WebSocketTestClient::ReadMore()
{
    std::array<char, kReadChunk> chunk{};
    std::size_t count = 0;
    if (SSL_read_ex(m_ssl.get(), chunk.data(), chunk.size(), &count) == 1) {
        m_received.append(chunk.data(), count);
        return ReadOutcome::Data;
    }
    // SSL_read_ex returns 0 on failure, hence the 0 here. SSL_get_error also looks at the error
    // queue, so the queue is emptied afterwards to keep the next verdict right.
    const int error = SSL_get_error(m_ssl.get(), 0);
    ERR_clear_error();
    // A receive time-out leaves the socket asking to be read again.
    return error == SSL_ERROR_WANT_READ ? ReadOutcome::TimedOut : ReadOutcome::Closed;
}

// Makes m_received hold at least count bytes in total, not count more; it reads nothing when they
// are already there.
void WebSocketTestClient::Fill(std::size_t count)
{
    // The socket time-out limits one silent read; this deadline stops a server that keeps
    // trickling bytes.
    const auto deadline = std::chrono::steady_clock::now() + m_timeout;
    while (m_received.size() < count) {
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("WebSocket test client: timed out");
        }
        switch (ReadMore()) {
        case ReadOutcome::Data:
            break;
        case ReadOutcome::Closed:
            throw std::runtime_error("WebSocket test client: the server closed the connection");
        case ReadOutcome::TimedOut:
            throw std::runtime_error("WebSocket test client: timed out");
        }
    }
}

std::string WebSocketTestClient::ReadResponseHead()
{
    const auto deadline = std::chrono::steady_clock::now() + m_timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (const std::size_t end = m_received.find(kEndOfHead); end != std::string::npos) {
            std::string head = m_received.substr(0, end + kEndOfHead.size());
            // Only the head goes: frames that arrived in the same read stay for ReadFrame().
            m_received.erase(0, head.size());
            return head;
        }
        switch (ReadMore()) {
        case ReadOutcome::Data:
            break;
        case ReadOutcome::Closed:
            return {};
        case ReadOutcome::TimedOut:
            break;
        }
    }
    throw std::runtime_error("WebSocket test client: timed out waiting for the response");
}

bool WebSocketTestClient::Upgrade(const std::vector<std::string>& headerLines)
{
    Send(UpgradeRequest(headerLines));
    // rfind from position 0 is a prefix test. The empty head of a closed connection fails it and
    // gives false.
    return ReadResponseHead().rfind("HTTP/1.1 101 ", 0) == 0;
}

void WebSocketTestClient::SendFrame(Opcode code, std::string_view payload, bool final)
{
    std::string frame;
    // The longest header is 14 bytes: 2 fixed, 8 of extended length and 4 of mask.
    frame.reserve(payload.size() + 14);
    // The top bit marks the last fragment and the low four bits hold the opcode: a final Text
    // frame starts with 0x81, an unfinished one with 0x01.
    frame += static_cast<char>((final ? 0x80 : 0x00) | static_cast<int>(code));
    const std::uint64_t size = payload.size();
    constexpr int kMasked = 0x80;
    // Lengths up to 125 fit in the second byte; 126 and 127 there announce a 2-byte or 8-byte
    // big-endian length. A payload of 300 bytes gives 0xFE 0x01 0x2C.
    if (size < 126) {
        frame += static_cast<char>(kMasked | static_cast<int>(size));
    } else if (size <= 0xFFFF) {
        frame += static_cast<char>(kMasked | 126);
        frame += static_cast<char>((size >> 8) & 0xFF);
        frame += static_cast<char>(size & 0xFF);
    } else {
        frame += static_cast<char>(kMasked | 127);
        for (int shift = 56; shift >= 0; shift -= 8) {
            frame += static_cast<char>((size >> shift) & 0xFF);
        }
    }
    frame.append(reinterpret_cast<const char*>(kMask.data()), kMask.size());
    const std::size_t start = frame.size();
    frame.append(payload);
    auto* masked = reinterpret_cast<unsigned char*>(frame.data() + start);
    // The mask index counts from the start of the payload, not of the frame.
    for (std::size_t i = 0; i < payload.size(); ++i) {
        masked[i] ^= kMask[i % kMask.size()];
    }
    Send(frame);
}

// Returns one frame as it came, without joining fragments. Nothing is removed until the whole
// frame is buffered, so the offsets below stay valid across each Fill().
Frame WebSocketTestClient::ReadFrame()
{
    Fill(2);
    const auto first = static_cast<unsigned char>(m_received[0]);
    const auto second = static_cast<unsigned char>(m_received[1]);
    std::size_t headerSize = 2;
    std::uint64_t size = second & 0x7F;
    if (size == 126 || size == 127) {
        const std::size_t lengthBytes = size == 126 ? 2 : 8;
        Fill(2 + lengthBytes);
        // Drops the 126 or 127 marker before the real length is built: 0x01 0x2C gives 1 * 256 +
        // 44 = 300.
        size = 0;
        for (std::size_t i = 0; i < lengthBytes; ++i) {
            size = (size << 8) | static_cast<unsigned char>(m_received[2 + i]);
        }
        headerSize += lengthBytes;
    }
    if ((second & 0x80) != 0) {
        throw std::runtime_error("WebSocket test client: the server masked a frame");
    }
    Fill(headerSize + size);
    Frame frame;
    frame.Code = static_cast<Opcode>(first & 0x0F);
    frame.Final = (first & 0x80) != 0;
    frame.Payload = m_received.substr(headerSize, size);
    m_received.erase(0, headerSize + size);
    return frame;
}

WebSocketTestClient::ReadOutcome WebSocketTestClient::WaitForAnything(std::chrono::milliseconds time)
{
    // Bytes left by an earlier read are no longer in the socket, so waiting there could miss them.
    if (!m_received.empty()) {
        return ReadOutcome::Data;
    }
    SetReceiveTimeout(time);
    const ReadOutcome outcome = ReadMore();
    // Later reads rely on the normal limit. Data that came stays in m_received for the next
    // reader.
    SetReceiveTimeout(m_timeout);
    return outcome;
}

bool WebSocketTestClient::WaitUntilClosedByServer()
{
    const auto deadline = std::chrono::steady_clock::now() + m_timeout;
    // Frames still buffered are lost here, so read those that matter first.
    m_received.clear();
    while (std::chrono::steady_clock::now() < deadline) {
        switch (ReadMore()) {
        case ReadOutcome::Data:
            m_received.clear();
            break;
        case ReadOutcome::Closed:
            return true;
        // A silent read has already used up the full time-out, so there is no point in trying
        // again.
        case ReadOutcome::TimedOut:
            return false;
        }
    }
    return false;
}
}  // namespace pellora::test
