/*
 * Runs the openssl command-line client against an in-process echo server built on the service's
 * own TLS context, and judges the server by what the client prints. The fixture gives each test
 * its own server: constructing it binds a port and starts a thread, destroying it raises an atomic
 * flag and joins that thread. The thread finishes one connection before it accepts the next, so a
 * client must end before another is served. One test runs a client to completion per table row;
 * the other keeps a piped client open to type commands into it.
 */
#include "desktop/service/TlsContext.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <openssl/err.h>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/ChildProcess.h"
#include "common/Error.h"
#include "common/FileDescriptor.h"
#include "tests/support/LocalhostTestCertificate.h"

namespace pellora
{
namespace
{
using namespace std::chrono_literals;

// A TLS echo server on a port of 127.0.0.1 with the service's TLS settings,
// serving one connection after the other until it goes.
class TlsEchoServer
{
public:
    TlsEchoServer()
        : m_context(CreateServerTlsContext(test::StoreWith(test::SharedLocalhostTestCertificate()))),
          m_listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(address);
        // The zeroed sin_port lets the kernel pick a free port, which getsockname then writes back
        // into address. A socket that could not be created also ends up here, because bind fails
        // on its invalid descriptor.
        if (::bind(m_listener.Get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(m_listener.Get(), 4) != 0 ||
            ::getsockname(m_listener.Get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            throw Error("cannot listen on loopback");
        }
        m_port = ntohs(address.sin_port);
        // Started last: Serve uses the context and the listener, and a throw above leaves no
        // running thread behind.
        m_thread = std::thread([this] { Serve(); });
    }
    ~TlsEchoServer()
    {
        // Serve reads the flag only between connections, so the join takes up to one 100 ms poll,
        // or as long as the current client lasts. A std::thread destroyed while still joinable
        // would terminate the program.
        m_stop = true;
        m_thread.join();
    }
    // The thread holds this object's address, so the server must stay where it was built.
    TlsEchoServer(const TlsEchoServer&) = delete;
    TlsEchoServer& operator=(const TlsEchoServer&) = delete;

    [[nodiscard]] std::string Address() const { return "127.0.0.1:" + std::to_string(m_port); }

private:
    void Serve()
    {
        while (!m_stop) {
            // The time limit brings the loop back to m_stop even when nobody connects.
            pollfd watched{m_listener.Get(), POLLIN, 0};
            if (::poll(&watched, 1, 100) <= 0) {
                continue;
            }
            const FileDescriptor connection(::accept4(m_listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (connection.IsValid()) {
                Echo(connection.Get());
            }
        }
    }

    void Echo(int connection)
    {
        // A client that stops talking cannot hold the server for long.
        const timeval limit{10, 0};
        ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
        ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
        // SSL_set_fd does not take ownership of the descriptor: Serve's FileDescriptor closes it,
        // after ssl has been freed here.
        const openssl::SslPtr ssl(SSL_new(m_context.get()));
        SSL_set_fd(ssl.get(), connection);
        if (SSL_accept(ssl.get()) == 1) {
            char buffer[4096];
            // Zero or less means the client closed, failed or ran into the time limit. Handshake
            // messages that arrive after SSL_accept, such as a renegotiation request, are also
            // processed inside SSL_read.
            for (int read = 0; (read = SSL_read(ssl.get(), buffer, sizeof buffer)) > 0;) {
                if (SSL_write(ssl.get(), buffer, read) <= 0) {
                    break;
                }
            }
            SSL_shutdown(ssl.get());
        }
        // OpenSSL's error queue belongs to the thread, so errors of a refused handshake would
        // otherwise linger into the next connection.
        ERR_clear_error();
    }

    openssl::SslCtxPtr m_context;
    FileDescriptor m_listener;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// "Name: value" from the lines s_client -brief writes.
std::string BriefValue(const std::string& output, const std::string& name)
{
    const std::string key = name + ": ";
    const std::size_t start = output.find(key);
    if (start == std::string::npos) {
        return "";
    }
    const std::size_t begin = start + key.size();
    // For "Protocol version: TLSv1.3\n" the key is 18 characters long and the newline is at 25, so
    // 7 characters are returned. Without a newline the count exceeds what is left, and substr
    // stops at the end.
    return output.substr(begin, output.find('\n', begin) - begin);
}

class TlsContextTest : public testing::Test
{
protected:
    // The real openssl client; it ends once its (empty) input does.
    CommandResult Connect(const std::vector<std::string>& options)
    {
        std::vector<std::string> arguments{"s_client", "-connect", m_server.Address(), "-brief"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        return RunCommand("openssl", arguments);
    }

    TlsEchoServer m_server;
};

TEST_F(TlsContextTest, OffersForwardSecrecyAndAeadOnly)
{
    const struct
    {
        std::vector<std::string> Options;
        const char* Protocol;     // empty: refused
        const char* Ciphersuite;  // empty: any
    } cases[] = {
        {{}, "TLSv1.3", ""},
        {{"-tls1_3", "-ciphersuites", "TLS_CHACHA20_POLY1305_SHA256"}, "TLSv1.3", "TLS_CHACHA20_POLY1305_SHA256"},
        {{"-tls1_2"}, "TLSv1.2", ""},
        {{"-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256"}, "TLSv1.2", "ECDHE-RSA-AES128-GCM-SHA256"},
        {{"-tls1_2", "-cipher", "ECDHE-RSA-CHACHA20-POLY1305"}, "TLSv1.2", "ECDHE-RSA-CHACHA20-POLY1305"},
        // CBC with SHA-1, and no forward secrecy.
        {{"-tls1_2", "-cipher", "AES128-SHA"}, "", ""},
        // AEAD, but no forward secrecy.
        {{"-tls1_2", "-cipher", "AES256-GCM-SHA384"}, "", ""},
        // Forward secrecy, but CBC.
        {{"-tls1_2", "-cipher", "ECDHE-RSA-AES128-SHA"}, "", ""},
        {{"-tls1_2", "-cipher", "ECDHE-RSA-AES256-SHA384"}, "", ""},
        // Finite-field Diffie-Hellman.
        {{"-tls1_2", "-cipher", "DHE-RSA-AES128-GCM-SHA256"}, "", ""},
    };
    for (const auto& c : cases) {
        std::string description;
        for (const std::string& option : c.Options) {
            description += option + " ";
        }
        SCOPED_TRACE(description);
        const CommandResult result = Connect(c.Options);
        // Both streams are joined, so the checks do not depend on which one s_client writes to.
        const std::string output = result.Output + result.ErrorOutput;
        if (*c.Protocol == '\0') {
            EXPECT_FALSE(result.Success) << output;
            // Refused by the server, not by the client's own settings.
            EXPECT_NE(output.find("alert handshake failure"), std::string::npos) << output;
            continue;
        }
        EXPECT_TRUE(result.Success) << output;
        EXPECT_EQ(BriefValue(output, "Protocol version"), c.Protocol) << output;
        const std::string suite = BriefValue(output, "Ciphersuite");
        if (*c.Ciphersuite != '\0') {
            EXPECT_EQ(suite, c.Ciphersuite) << output;
        }
        // TLS 1.3 suite names do not state a key exchange, so only 1.2 names are checked. This is
        // what tests the row that leaves the suite open; rfind with position 0 matches only at the
        // start.
        if (std::string_view(c.Protocol) == "TLSv1.2") {
            EXPECT_EQ(suite.rfind("ECDHE-", 0), 0U) << suite;
            EXPECT_TRUE(suite.find("-GCM-") != std::string::npos || suite.find("-CHACHA20-") != std::string::npos)
                << suite;
        }
    }
}

TEST_F(TlsContextTest, RefusesRenegotiation)
{
    // TLS 1.3 has no renegotiation, so the client is held to 1.2.
    ChildProcess client("openssl", {"s_client", "-connect", m_server.Address(), "-brief", "-tls1_2"},
                        ChildProcess::Streams::Pipe);
    // "R" on its own line asks s_client to renegotiate.
    ASSERT_TRUE(WriteAll(client.StandardInput().Get(), "R\nafter\n"));

    std::string output;
    // One deadline covers both streams. Standard input stays open meanwhile, since its end would
    // make the client quit.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    for (FileDescriptor* stream : {&client.StandardError(), &client.StandardOutput()}) {
        while (stream->IsValid() && std::chrono::steady_clock::now() < deadline) {
            pollfd watched{stream->Get(), POLLIN, 0};
            if (::poll(&watched, 1, 100) <= 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t count = ::read(stream->Get(), buffer, sizeof buffer);
            if (count <= 0) {
                stream->Reset();
            } else {
                output.append(buffer, static_cast<std::size_t>(count));
            }
        }
    }
    client.StandardInput().Reset();
    client.Terminate();
    // This shows that the client took "R" as a command and did ask; the next line looks for the
    // refusal.
    EXPECT_NE(output.find("RENEGOTIATING"), std::string::npos) << output;
    EXPECT_NE(output.find("no renegotiation"), std::string::npos) << output;
}
}  // namespace
}  // namespace pellora
