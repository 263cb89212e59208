#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cctype>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <utility>
#include <vector>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include "common/Constants.h"
#include "common/FileDescriptor.h"
#include "desktop/certificates/OpenSslHandles.h"
#include "tests/desktop/service/ServiceTestFixture.h"
#include "tests/support/WaitUntil.h"

// A plain HTTPS request on the service's port, as a person's address bar sends
// it: a small page or an error status, and the connection closed after it.
namespace pellora
{
namespace
{
using namespace std::chrono_literals;
using test::kBlockedOrigin;
using test::kOrigin;
using test::WaitUntil;
using test::WebSocketTestClient;
using test::WhileServing;

constexpr auto kPatience = 20s;

// TLS to the port, trusting only the test certificate for "localhost" as a
// browser would. The connection stays open until the object goes, so that
// only the server can have ended it.
class AddressBarClient
{
public:
    explicit AddressBarClient(std::uint16_t port)
        : m_socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)), m_context(SSL_CTX_new(TLS_client_method()))
    {
        timeval timeout{};
        timeout.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(kPatience).count();
        ::setsockopt(m_socket.Get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        ::setsockopt(m_socket.Get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
            throw std::runtime_error("cannot connect");
        }
        const std::string pem = test::TrustingClient().TrustedCertificatePem;
        openssl::BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
        openssl::X509Ptr trusted(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
        X509_STORE_add_cert(SSL_CTX_get_cert_store(m_context.get()), trusted.get());
        SSL_CTX_set_verify(m_context.get(), SSL_VERIFY_PEER, nullptr);
        m_ssl.reset(SSL_new(m_context.get()));
        SSL_set_fd(m_ssl.get(), m_socket.Get());
        SSL_set_tlsext_host_name(m_ssl.get(), "localhost");
        SSL_set1_host(m_ssl.get(), "localhost");
        if (SSL_connect(m_ssl.get()) != 1) {
            ERR_clear_error();
            throw std::runtime_error("TLS handshake failed");
        }
    }

    // Sends the request and returns what comes back once the server has ended
    // the connection; throws when it is still open after the patience.
    std::string Exchange(std::string_view request)
    {
        std::size_t written = 0;
        if (SSL_write_ex(m_ssl.get(), request.data(), request.size(), &written) != 1 || written != request.size()) {
            ERR_clear_error();
            throw std::runtime_error("cannot send the request");
        }
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        constexpr int kMaxReads = 1000;
        std::string received;
        for (int read = 0; read < kMaxReads && std::chrono::steady_clock::now() < deadline; ++read) {
            std::array<char, 4096> chunk{};
            std::size_t count = 0;
            if (SSL_read_ex(m_ssl.get(), chunk.data(), chunk.size(), &count) == 1) {
                received.append(chunk.data(), count);
                continue;
            }
            const int error = SSL_get_error(m_ssl.get(), 0);
            ERR_clear_error();
            if (error == SSL_ERROR_WANT_READ) {
                break;  // the receive time-out: the server kept the connection
            }
            return received;  // close_notify, end of stream or reset
        }
        throw std::runtime_error("the server kept the connection open; received: " + received);
    }

private:
    FileDescriptor m_socket;
    openssl::SslCtxPtr m_context;
    openssl::SslPtr m_ssl;
};

// A response split at its empty line; header names in lower case.
struct Response
{
    std::string StatusLine;
    std::vector<std::pair<std::string, std::string>> Headers;
    std::string Body;

    [[nodiscard]] std::vector<std::string> Values(std::string_view name) const
    {
        std::vector<std::string> values;
        for (const auto& [headerName, value] : Headers) {
            if (headerName == name) {
                values.push_back(value);
            }
        }
        return values;
    }
};

Response Split(const std::string& text)
{
    Response response;
    const std::size_t end = text.find("\r\n\r\n");
    if (end == std::string::npos) {
        return response;
    }
    response.Body = text.substr(end + 4);
    std::string_view head(text.data(), end);
    std::size_t lineEnd = head.find("\r\n");
    response.StatusLine = head.substr(0, lineEnd);
    while (lineEnd != std::string_view::npos) {
        head.remove_prefix(lineEnd + 2);
        lineEnd = head.find("\r\n");
        const std::string_view line = head.substr(0, lineEnd);
        const std::size_t colon = line.find(':');
        std::string name(line.substr(0, colon));
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        std::string_view value = colon == std::string_view::npos ? "" : line.substr(colon + 1);
        value.remove_prefix(std::min(value.find_first_not_of(' '), value.size()));
        response.Headers.emplace_back(std::move(name), std::string(value));
    }
    return response;
}

using Strings = std::vector<std::string>;

class PlainRequestTest : public test::ServiceTestFixture
{
};

TEST_F(PlainRequestTest, AnswersWithTheRunningPageOrAnErrorInSafeHeadersAndCloses)
{
    enum class Body
    {
        RunningPage,
        Error,
        None,  // HEAD: the length of the page, not the page
    };
    struct Case
    {
        const char* Name;
        std::string Request;
        std::string StatusLine;
        Body Expected;
        Strings Allow;
    };
    // No answer may repeat anything of its request.
    constexpr std::string_view kProbe = "ProbeText";
    const std::string probeHeader = "X-Probe: <b>" + std::string(kProbe) + "</b>\r\n";
    const std::vector<Case> cases = {
        {"the address bar's request",
         "GET / HTTP/1.1\r\nHost: localhost:20443\r\nAccept: text/html\r\n" + probeHeader + "\r\n",
         "HTTP/1.1 200 OK",
         Body::RunningPage,
         {}},
        {"a blocked site's script, with a query",
         "GET /?" + std::string(kProbe) + " HTTP/1.1\r\nHost: localhost\r\nOrigin: " + std::string(kBlockedOrigin) +
             "\r\n\r\n",
         "HTTP/1.1 200 OK",
         Body::RunningPage,
         {}},
        {"HTTP/1.0", "GET / HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK", Body::RunningPage, {}},
        {"an absolute URL with a query",
         "GET https://localhost:20443/?" + std::string(kProbe) + " HTTP/1.1\r\nHost: localhost\r\n\r\n",
         "HTTP/1.1 200 OK",
         Body::RunningPage,
         {}},
        {"an absolute URL of another path",
         "GET https://localhost:20443/" + std::string(kProbe) + "?x HTTP/1.1\r\nHost: localhost\r\n\r\n",
         "HTTP/1.1 404 Not Found",
         Body::Error,
         {}},
        {"HEAD", "HEAD / HTTP/1.1\r\nHost: localhost\r\n\r\n", "HTTP/1.1 200 OK", Body::None, {}},
        {"another path",
         "GET /" + std::string(kProbe) + " HTTP/1.1\r\nHost: localhost\r\nOrigin: " + std::string(kOrigin) + "\r\n\r\n",
         "HTTP/1.1 404 Not Found",
         Body::Error,
         {}},
        {"HEAD of another path",
         "HEAD /printers HTTP/1.1\r\nHost: localhost\r\n\r\n",
         "HTTP/1.1 404 Not Found",
         Body::None,
         {}},
        {"another method",
         "POST / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n" + probeHeader + "\r\n",
         "HTTP/1.1 405 Method Not Allowed",
         Body::Error,
         {"GET, HEAD"}},
        {"an upgrade by another method",
         "POST / HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\nContent-Length: 0\r\n\r\n",
         "HTTP/1.1 405 Method Not Allowed",
         Body::Error,
         {"GET, HEAD"}},
        {"no HTTP at all", std::string(kProbe) + "\r\n\r\n", "HTTP/1.1 400 Bad Request", Body::Error, {}},
    };
    const std::string version(constants::kProgramVersion);
    StartListening();

    WhileServing([&] {
        std::size_t pageBytes = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.Name);
            AddressBarClient client(m_port);
            const std::string text = client.Exchange(c.Request);
            const Response response = Split(text);
            EXPECT_EQ(response.StatusLine, c.StatusLine) << text;
            EXPECT_EQ(response.Values("content-type"), Strings{"text/html; charset=utf-8"});
            EXPECT_EQ(response.Values("cache-control"), Strings{"no-store"});
            EXPECT_EQ(response.Values("x-content-type-options"), Strings{"nosniff"});
            EXPECT_EQ(response.Values("content-security-policy"),
                      Strings{"default-src 'none'; style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'; "
                              "frame-ancestors 'none'"});
            EXPECT_EQ(response.Values("connection"), Strings{"close"});
            EXPECT_EQ(response.Values("allow"), c.Allow);
            for (const auto& [name, value] : response.Headers) {
                EXPECT_NE(name.rfind("access-control-", 0), 0U) << name;
            }
            EXPECT_EQ(text.find(kProbe), std::string::npos) << text;
            EXPECT_EQ(text.find("<script"), std::string::npos) << text;

            const Strings length = response.Values("content-length");
            ASSERT_EQ(length.size(), 1U);
            switch (c.Expected) {
            case Body::RunningPage:
                EXPECT_NE(response.Body.find("Pellora is running"), std::string::npos) << response.Body;
                EXPECT_NE(response.Body.find("Version " + version), std::string::npos) << response.Body;
                EXPECT_EQ(length[0], std::to_string(response.Body.size()));
                pageBytes = response.Body.size();
                break;
            case Body::Error:
                EXPECT_EQ(response.Body.find("Pellora is running"), std::string::npos) << response.Body;
                EXPECT_EQ(length[0], std::to_string(response.Body.size()));
                break;
            case Body::None:
                EXPECT_EQ(response.Body, "");
                if (c.StatusLine == "HTTP/1.1 200 OK") {
                    EXPECT_EQ(length[0], std::to_string(pageBytes));
                }
                break;
            }
        }
    });
    // A plain request is the service's own business: no handler, no origin check.
    EXPECT_TRUE(m_handled.empty());
    std::lock_guard lock(m_lookupMutex);
    EXPECT_TRUE(m_lookups.empty());
}

TEST_F(PlainRequestTest, HoldsNoSessionOnceAnsweredAndTheUpgradeWorksRightAfter)
{
    m_limits.MaxSessions = 1;
    // No time limit for the request: only the answer can end the sessions.
    m_limits.RequestTime = 0ms;
    StartListening();
    WhileServing([&] {
        // Still connected on the client's side while the next one comes.
        std::vector<std::unique_ptr<AddressBarClient>> pages;
        for (int page = 0; page < 3; ++page) {
            ASSERT_TRUE(WaitUntil([&] { return m_server->SessionCount() == 0; }, kPatience));
            pages.push_back(std::make_unique<AddressBarClient>(m_port));
            const std::string request =
                "GET / HTTP/1.1\r\nHost: localhost\r\nOrigin: " + std::string(kOrigin) + "\r\n\r\n";
            EXPECT_EQ(Split(pages.back()->Exchange(request)).StatusLine, "HTTP/1.1 200 OK");
        }
        ASSERT_TRUE(WaitUntil([&] { return m_server->SessionCount() == 0; }, kPatience));
        WebSocketTestClient socket = Connect();
        EXPECT_TRUE(socket.Upgrade({"Origin: " + std::string(kOrigin)}));
        socket.SendText("hello");
        EXPECT_EQ(socket.ReadFrame().Payload, "reply:hello");
    });
}
}  // namespace
}  // namespace pellora
