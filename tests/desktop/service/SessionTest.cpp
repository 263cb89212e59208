#include "desktop/service/WebSocketService.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include "common/Error.h"
#include "common/FileDescriptor.h"
#include "tests/support/FreePort.h"
#include "tests/support/LocalhostTestCertificate.h"
#include "tests/support/QtApplication.h"
#include "tests/support/QtServe.h"
#include "tests/support/WebSocketTestClient.h"

namespace pellora
{
namespace
{
using namespace std::chrono_literals;
using test::Frame;
using test::FreePort;
using test::Opcode;
using test::ServeUntil;
using test::WebSocketTestClient;
using test::WhileServing;

constexpr auto kPatience = 30s;
constexpr std::string_view kBlockedOrigin = "https://blocked.example";
constexpr std::string_view kOrigin = "https://localhost:8443";
// Makes the port wait find the port free after its one poll.
constexpr std::string_view kMissingNetstat = "/nonexistent/netstat";
constexpr std::string_view kRealNetstat = "/bin/netstat";

WebSocketTestClient::Options TrustingClient()
{
    WebSocketTestClient::Options options;
    options.TrustedCertificatePem = test::CertificateToPem(*test::SharedLocalhostTestCertificate().Certificate);
    return options;
}

std::string CloseCode(std::uint16_t code)
{
    return {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
}

// What reached the handlers, in order; written and read on the main thread.
struct Handled
{
    std::string Kind;  // "text" or "binary"
    std::string Payload;
    std::string Origin;

    bool operator==(const Handled&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Handled& handled)
{
    return out << handled.Kind << " '" << handled.Payload.substr(0, 40) << "' from '" << handled.Origin << "'";
}

class ServerThreadTest : public ::testing::Test
{
protected:
    void SetUp() override { test::EnsureApplication(); }

    // A listener on a free port with recording handlers; the text handler
    // answers "reply:" and the text, except for the texts in m_textBehaviour.
    void StartServer(std::string_view netstat = kMissingNetstat, std::uint16_t port = 0)
    {
        m_port = port != 0 ? port : FreePort();
        m_server = std::make_unique<THTTPSServerListeningThread>(m_port);
        m_server->CertStorage = test::StoreWith(test::SharedLocalhostTestCertificate());
        m_server->NetstatPath = std::string(netstat);
        m_server->OnStatus = [this](std::uint8_t status) {
            m_statuses.push_back(status);
        };
        m_server->OnError = [this](const std::string& text) {
            m_errors.push_back(text);
        };
        m_server->OnTextMessage = [this](std::string_view text, const std::string& origin) {
            m_handled.push_back({"text", std::string(text), origin});
            if (const auto special = m_textBehaviour.find(std::string(text)); special != m_textBehaviour.end()) {
                return special->second();
            }
            return "reply:" + std::string(text);
        };
        m_server->OnBinaryMessage = [this](std::string_view bytes, const std::string& origin) {
            if (m_binaryBehaviour) {
                m_binaryBehaviour(bytes);
            } else {
                m_handled.push_back({"binary", std::string(bytes), origin});
            }
        };
        m_server->OnRequest = [this](const HttpRequestHead& head) {
            m_requests.push_back(head);
        };
        m_server->PermissionLookup = [this](std::string_view origin) {
            std::lock_guard lock(m_lookupMutex);
            m_lookups.emplace_back(origin);
            m_lookupOnMainThread = m_lookupOnMainThread || QThread::currentThread() == qApp->thread();
            return origin == kBlockedOrigin ? SitePermission::Blocked : SitePermission::NotListed;
        };
        m_server->Start();
    }

    void StartListening()
    {
        StartServer();
        ASSERT_TRUE(ServeUntil([&] { return m_server->Status() == 1 && m_statuses.size() == 2; }));
    }

    WebSocketTestClient Connect() { return WebSocketTestClient(m_port, TrustingClient()); }

    bool ServeUntilSessions(std::size_t count)
    {
        return ServeUntil([&] { return m_server->SessionCount() == count; });
    }

    std::uint16_t m_port = 0;
    std::unique_ptr<THTTPSServerListeningThread> m_server;
    std::vector<std::uint8_t> m_statuses;
    std::vector<std::string> m_errors;
    std::vector<Handled> m_handled;
    std::map<std::string, std::function<std::string()>> m_textBehaviour;
    std::function<void(std::string_view)> m_binaryBehaviour;
    std::vector<HttpRequestHead> m_requests;
    std::mutex m_lookupMutex;
    std::vector<std::string> m_lookups;
    bool m_lookupOnMainThread = false;
};

TEST_F(ServerThreadTest, ReportsWaitingThenListeningAndServesTheCertificateOverTls12OrLater)
{
    StartListening();
    EXPECT_EQ(m_statuses, (std::vector<std::uint8_t>{0, 1}));
    EXPECT_TRUE(m_server->IsRunning());

    // The client checks that the certificate is the store's, for localhost.
    EXPECT_NO_THROW(WhileServing([&] { Connect(); }));
    WebSocketTestClient::Options oldTls = TrustingClient();
    oldTls.MaxTlsVersion = TLS1_1_VERSION;
    EXPECT_THROW(WhileServing([&] { WebSocketTestClient client(m_port, oldTls); }), std::runtime_error);
}

TEST_F(ServerThreadTest, TakesTheOriginFromTheRawHeaderLines)
{
    enum class Outcome
    {
        Served,
        Closed,
        RefusedWith403,
    };
    struct Case
    {
        const char* Name;
        std::vector<std::string> HeaderLines;
        Outcome Expected;
        std::string Origin;  // as the handler and the site lookup see it
    };
    const std::vector<Case> cases = {
        {"spaces around the value are dropped",
         {"Origin:   https://localhost:8443  "},
         Outcome::Served,
         "https://localhost:8443"},
        {"tabs around the value stay",
         {"Origin:\thttps://localhost:8443\t"},
         Outcome::Served,
         "\thttps://localhost:8443\t"},
        {"the first Origin line counts",
         {"X-Origin: https://x.example", "Origin: https://a.example", "Origin: https://b.example"},
         Outcome::Served,
         "https://a.example"},
        {"the file page's null origin", {"Origin: null"}, Outcome::Served, "null"},
        {"a lower-case name is no Origin", {"origin: https://localhost:8443"}, Outcome::Closed, ""},
        {"no Origin line", {"User-Agent: test"}, Outcome::Closed, ""},
        {"an Origin of spaces only", {"Origin:    "}, Outcome::Closed, ""},
        {"a blocked site",
         {"Origin: " + std::string(kBlockedOrigin)},
         Outcome::RefusedWith403,
         std::string(kBlockedOrigin)},
    };
    StartListening();

    for (const Case& tested : cases) {
        SCOPED_TRACE(tested.Name);
        m_handled.clear();
        m_lookups.clear();
        WhileServing([&] {
            WebSocketTestClient client = Connect();
            client.Send(WebSocketTestClient::UpgradeRequest(tested.HeaderLines));
            const std::string response = client.ReadResponseHead();
            switch (tested.Expected) {
            case Outcome::Served:
                EXPECT_EQ(response.rfind("HTTP/1.1 101 ", 0), 0U) << response;
                client.SendText("hello");
                EXPECT_EQ(client.ReadFrame().Payload, "reply:hello");
                break;
            case Outcome::Closed:
                EXPECT_EQ(response, "");
                EXPECT_TRUE(client.WaitUntilClosedByServer());
                break;
            case Outcome::RefusedWith403: {
                EXPECT_EQ(response.rfind("HTTP/1.1 101 ", 0), 0U) << response;
                // Sent before the close arrives; none of it may reach a handler.
                client.SendText("hello");
                client.SendBinary("job");
                const Frame close = client.ReadFrame();
                EXPECT_EQ(close.Code, Opcode::Close);
                EXPECT_EQ(close.Payload, CloseCode(403));
                client.SendFrame(Opcode::Close, close.Payload);
                EXPECT_TRUE(client.WaitUntilClosedByServer());
                break;
            }
            }
        });
        ASSERT_TRUE(ServeUntilSessions(0));
        if (tested.Expected == Outcome::Served) {
            EXPECT_EQ(m_handled, (std::vector<Handled>{{"text", "hello", tested.Origin}}));
        } else {
            EXPECT_TRUE(m_handled.empty());
        }
        const std::vector<std::string> expectedLookups =
            tested.Expected == Outcome::Closed ? std::vector<std::string>{} : std::vector{tested.Origin};
        std::lock_guard lock(m_lookupMutex);
        EXPECT_EQ(m_lookups, expectedLookups);
    }
    EXPECT_FALSE(m_lookupOnMainThread);
}

TEST_F(ServerThreadTest, LeavesARequestWithoutUpgradeUnansweredUntilTheClientGoes)
{
    StartListening();
    WhileServing([&] {
        WebSocketTestClient client = Connect();
        client.Send("GET http://localhost:20443/status?x=1 HTTP/1.1\r\nHost: localhost\r\nOrigin: " +
                    std::string(kOrigin) + "\r\n\r\n");
        EXPECT_EQ(client.WaitForAnything(1500ms), WebSocketTestClient::ReadOutcome::TimedOut);
        EXPECT_EQ(m_server->SessionCount(), 1U);
    });
    // The client has gone; so has its session.
    EXPECT_TRUE(ServeUntilSessions(0));
    ASSERT_EQ(m_requests.size(), 1U);
    EXPECT_EQ(m_requests[0].Method, "GET");
    EXPECT_EQ(m_requests[0].Target, "/status");
    EXPECT_EQ(m_requests[0].Version, "HTTP/1.1");
    EXPECT_EQ(m_requests[0].HeaderLines,
              (std::vector<std::string>{"Host: localhost", "Origin: " + std::string(kOrigin)}));
    EXPECT_TRUE(m_handled.empty());
}

TEST_F(ServerThreadTest, HandsOverCompleteMessagesAndAnswersEachTextOnce)
{
    struct Sent
    {
        Opcode Code;
        std::string Payload;
        bool Final;
    };
    struct Case
    {
        const char* Name;
        std::vector<Sent> Frames;
        std::vector<Handled> ExpectedHandled;
        std::vector<std::string> ExpectedReplies;
    };
    const std::string origin(kOrigin);
    const std::vector<Case> cases = {
        {"binary in three fragments reaches the handler once, joined in order",
         {{Opcode::Binary, "cpj", false},
          {Opcode::Continuation, std::string("\x02\x00", 2), false},
          {Opcode::Continuation, "end", true}},
         {{"binary",
           std::string("cpj\x02\x00"
                       "end",
                       8),
           origin}},
         {}},
        {"text in two fragments is handled and answered once",
         {{Opcode::Text, "get_", false}, {Opcode::Continuation, "printers", true}},
         {{"text", "get_printers", origin}},
         {"reply:get_printers"}},
        {"an empty text message and a zero-length binary message reach no handler",
         {{Opcode::Text, "", true}, {Opcode::Binary, "", true}},
         {},
         {}},
        {"an empty reply is sent as an empty text message",
         {{Opcode::Text, "quiet", true}},
         {{"text", "quiet", origin}},
         {""}},
        {"a ping between fragments does not split the message",
         {{Opcode::Binary, "ab", false}, {Opcode::Ping, "p", true}, {Opcode::Continuation, "cd", true}},
         {{"binary", "abcd", origin}},
         {}},
    };
    m_textBehaviour["quiet"] = [] {
        return std::string();
    };
    StartListening();

    for (const Case& tested : cases) {
        SCOPED_TRACE(tested.Name);
        m_handled.clear();
        const std::vector<std::string> replies = WhileServing([&] {
            WebSocketTestClient client = Connect();
            EXPECT_TRUE(client.Upgrade({"Origin: " + origin}));
            for (const Sent& frame : tested.Frames) {
                client.SendFrame(frame.Code, frame.Payload, frame.Final);
            }
            // Everything before the fence's answer was caused by the frames above.
            client.SendText("fence");
            std::vector<std::string> received;
            for (Frame frame = client.ReadFrame(); frame.Payload != "reply:fence"; frame = client.ReadFrame()) {
                if (frame.Code != Opcode::Pong) {
                    EXPECT_EQ(frame.Code, Opcode::Text);
                    received.push_back(frame.Payload);
                }
            }
            return received;
        });
        std::vector<Handled> expected = tested.ExpectedHandled;
        expected.push_back({"text", "fence", origin});
        EXPECT_EQ(m_handled, expected);
        EXPECT_EQ(replies, tested.ExpectedReplies);
    }
}

TEST_F(ServerThreadTest, ReceivesA64MiBBinaryMessageWhole)
{
    constexpr std::size_t kSize = std::size_t{64} * 1024 * 1024;
    constexpr std::size_t kBrowserFrame = 131000;  // how Chromium splits large messages
    std::string job(kSize, '\0');
    for (std::size_t i = 0; i < kSize; ++i) {
        job[i] = static_cast<char>((i * 7 + i / 4096) % 251);
    }
    // Compare outside the handler record, which would copy 64 MiB per case.
    std::vector<std::size_t> sizes;
    std::vector<bool> matches;
    m_binaryBehaviour = [&](std::string_view bytes) {
        sizes.push_back(bytes.size());
        matches.push_back(bytes == job);
    };
    StartListening();

    WhileServing([&] {
        WebSocketTestClient client = Connect();
        EXPECT_TRUE(client.Upgrade({"Origin: " + std::string(kOrigin)}));
        client.SendBinary(job);  // one frame, as Firefox sends it
        for (std::size_t offset = 0; offset < kSize; offset += kBrowserFrame) {
            const bool first = offset == 0;
            const bool last = offset + kBrowserFrame >= kSize;
            client.SendFrame(first ? Opcode::Binary : Opcode::Continuation,
                             std::string_view(job).substr(offset, kBrowserFrame), last);
        }
        client.SendText("fence");
        EXPECT_EQ(client.ReadFrame().Payload, "reply:fence");
    });
    EXPECT_EQ(sizes, (std::vector<std::size_t>{kSize, kSize}));
    EXPECT_EQ(matches, (std::vector<bool>{true, true}));
}

TEST_F(ServerThreadTest, ServesTwoClientsAtOnce)
{
    StartListening();
    WhileServing([&] {
        WebSocketTestClient first = Connect();
        WebSocketTestClient second = Connect();
        EXPECT_TRUE(first.Upgrade({"Origin: https://one.example"}));
        EXPECT_TRUE(second.Upgrade({"Origin: https://two.example"}));
        EXPECT_EQ(m_server->SessionCount(), 2U);
        second.SendText("from two");
        first.SendText("from one");
        EXPECT_EQ(first.ReadFrame().Payload, "reply:from one");
        EXPECT_EQ(second.ReadFrame().Payload, "reply:from two");
    });
    ASSERT_EQ(m_handled.size(), 2U);
    EXPECT_TRUE(ServeUntilSessions(0));
}

TEST_F(ServerThreadTest, RunsHandlersOfAllSessionsOneAtATime)
{
    std::vector<std::string> order;
    std::atomic<bool> secondSent = false;
    m_textBehaviour["slow"] = [&] {
        order.emplace_back("slow begins");
        // A modal dialog's event loop: the other session's message arrives meanwhile.
        ServeUntil([&] { return secondSent.load(); });
        ServeUntil([] { return false; }, 300ms);
        order.emplace_back("slow ends");
        return std::string("slow done");
    };
    m_textBehaviour["quick"] = [&] {
        order.emplace_back("quick");
        return std::string("quick done");
    };
    StartListening();

    WhileServing([&] {
        WebSocketTestClient first = Connect();
        WebSocketTestClient second = Connect();
        EXPECT_TRUE(first.Upgrade({"Origin: https://one.example"}));
        EXPECT_TRUE(second.Upgrade({"Origin: https://two.example"}));
        first.SendText("slow");
        // Give the first message time to reach its handler before the second comes.
        std::this_thread::sleep_for(300ms);
        second.SendText("quick");
        secondSent = true;
        EXPECT_EQ(first.ReadFrame().Payload, "slow done");
        EXPECT_EQ(second.ReadFrame().Payload, "quick done");
    });
    EXPECT_EQ(order, (std::vector<std::string>{"slow begins", "slow ends", "quick"}));
}

TEST_F(ServerThreadTest, AHandlersErrorEndsItsSession)
{
    m_textBehaviour["fail"] = []() -> std::string {
        throw Error("handler failed");
    };
    StartListening();
    WhileServing([&] {
        WebSocketTestClient client = Connect();
        EXPECT_TRUE(client.Upgrade({"Origin: " + std::string(kOrigin)}));
        client.SendText("fail");
        EXPECT_TRUE(client.WaitUntilClosedByServer());
    });
    EXPECT_TRUE(ServeUntilSessions(0));
}

TEST_F(ServerThreadTest, ReportsTlsFailuresToTheErrorHandler)
{
    StartListening();
    // Plain HTTP to the TLS port: the server's own TLS layer fails.
    WhileServing([&] {
        FileDescriptor plain(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(m_port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(plain.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        const std::string request = "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n";
        ASSERT_EQ(::send(plain.Get(), request.data(), request.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(request.size()));
        char sink[256];
        while (::recv(plain.Get(), sink, sizeof(sink), 0) > 0) {
        }
    });
    // A client that trusts another certificate refuses ours with an alert.
    WhileServing([&] {
        WebSocketTestClient::Options other;
        other.TrustedCertificatePem = test::CertificateToPem(*test::MakeLocalhostTestCertificate().Certificate);
        EXPECT_THROW(WebSocketTestClient(m_port, other), std::runtime_error);
    });
    ASSERT_TRUE(ServeUntil([&] { return m_errors.size() == 2; }));
    EXPECT_EQ(m_errors[0].rfind("[ERROR] SSL Error. Code: ", 0), 0U) << m_errors[0];
    EXPECT_NE(m_errors[0].find(", IsFatal: true, Remote: false"), std::string::npos) << m_errors[0];
    // Alert 48: unknown CA.
    EXPECT_EQ(m_errors[1], "[ERROR] SSL Error. Code: 48, IsFatal: true, Remote: true");
}

TEST_F(ServerThreadTest, StopEndsEveryOpenSession)
{
    StartListening();
    std::vector<std::unique_ptr<WebSocketTestClient>> clients;
    WhileServing([&] {
        for (int i = 0; i < 3; ++i) {
            clients.push_back(std::make_unique<WebSocketTestClient>(m_port, TrustingClient()));
            EXPECT_TRUE(clients.back()->Upgrade({"Origin: " + std::string(kOrigin)}));
        }
    });
    // One client only connected, without a request.
    clients.push_back(WhileServing([&] { return std::make_unique<WebSocketTestClient>(m_port, TrustingClient()); }));
    ASSERT_TRUE(ServeUntilSessions(4));

    EXPECT_TRUE(m_server->Stop());
    EXPECT_EQ(m_server->SessionCount(), 0U);
    EXPECT_FALSE(m_server->IsRunning());
    for (const auto& client : clients) {
        EXPECT_TRUE(client->WaitUntilClosedByServer());
    }
    EXPECT_THROW(Connect(), std::runtime_error);
    EXPECT_TRUE(m_server->Stop());
}

TEST_F(ServerThreadTest, StopGivesUpAHandOffThatIsStillQueued)
{
    StartListening();
    auto client = WhileServing([&] {
        auto connected = std::make_unique<WebSocketTestClient>(m_port, TrustingClient());
        EXPECT_TRUE(connected->Upgrade({"Origin: " + std::string(kOrigin)}));
        return connected;
    });
    client->SendText("never handled");
    // The main thread runs no events: the hand-off stays queued.
    std::this_thread::sleep_for(500ms);

    EXPECT_TRUE(m_server->Stop());
    EXPECT_TRUE(client->WaitUntilClosedByServer());
    ServeUntil([] { return false; }, 100ms);
    EXPECT_TRUE(m_handled.empty());
}

// Quit chosen while a handler shows a modal dialog: Stop() runs inside the
// dialog's event loop, above the handler that a session waits for.
TEST_F(ServerThreadTest, StopFromInsideARunningHandlerEndsEverythingElse)
{
    bool stopResult = true;
    std::size_t sessionsLeft = 0;
    bool listenerRunning = true;
    m_textBehaviour["dialog"] = [&] {
        QEventLoop dialog;
        QTimer::singleShot(0, &dialog, [&] {
            stopResult = m_server->Stop();
            sessionsLeft = m_server->SessionCount();
            listenerRunning = m_server->IsRunning();
            dialog.quit();
        });
        dialog.exec();
        return std::string("closed");
    };
    StartListening();
    std::vector<std::unique_ptr<WebSocketTestClient>> clients;
    WhileServing([&] {
        for (int i = 0; i < 3; ++i) {
            clients.push_back(std::make_unique<WebSocketTestClient>(m_port, TrustingClient()));
            EXPECT_TRUE(clients.back()->Upgrade({"Origin: " + std::string(kOrigin)}));
        }
    });
    ASSERT_TRUE(ServeUntilSessions(3));

    WhileServing([&] {
        clients[0]->SendText("dialog");
        for (const auto& client : clients) {
            EXPECT_TRUE(client->WaitUntilClosedByServer());
        }
    });
    EXPECT_FALSE(stopResult);
    EXPECT_EQ(sessionsLeft, 1U);
    EXPECT_FALSE(listenerRunning);
    // The waiting session ends once its handler has returned.
    EXPECT_TRUE(ServeUntilSessions(0));
    EXPECT_TRUE(m_server->Stop());
}

TEST_F(ServerThreadTest, WaitsWhileAnotherProgramHoldsThePortAndListensOnceItIsFree)
{
    const std::uint16_t port = FreePort();
    FileDescriptor holder = test::HoldPort(port);
    StartServer(kRealNetstat, port);
    ASSERT_TRUE(ServeUntil([&] { return m_statuses.size() == 1; }));
    ServeUntil([] { return false; }, 2500ms);
    EXPECT_EQ(m_statuses, (std::vector<std::uint8_t>{0}));

    holder.Reset();
    ASSERT_TRUE(ServeUntil([&] { return m_statuses.size() == 2; }));
    EXPECT_EQ(m_statuses, (std::vector<std::uint8_t>{0, 1}));
    EXPECT_NO_THROW(WhileServing([&] { Connect(); }));
}

TEST_F(ServerThreadTest, StopEndsTheWaitForAHeldPort)
{
    const std::uint16_t port = FreePort();
    FileDescriptor holder = test::HoldPort(port);
    StartServer(kRealNetstat, port);
    ASSERT_TRUE(ServeUntil([&] { return m_statuses.size() == 1; }));
    ServeUntil([] { return false; }, 1500ms);

    EXPECT_TRUE(m_server->Stop());
    EXPECT_FALSE(m_server->IsRunning());
    EXPECT_EQ(m_server->Status(), 0);
    ServeUntil([] { return false; }, 100ms);
    EXPECT_EQ(m_statuses, (std::vector<std::uint8_t>{0}));
}

TEST_F(ServerThreadTest, ReportsABindFailureAndEnds)
{
    const std::uint16_t port = FreePort();
    FileDescriptor holder = test::HoldPort(port);
    // Without netstat the port looks free, so binding is tried and fails.
    StartServer(kMissingNetstat, port);
    ASSERT_TRUE(ServeUntil([&] { return !m_server->IsRunning() && m_errors.size() == 1; }));
    EXPECT_EQ(m_errors, (std::vector<std::string>{"Failed to bind socket to the port"}));
    EXPECT_EQ(m_statuses, (std::vector<std::uint8_t>{0}));
    EXPECT_EQ(m_server->Status(), 0);
    EXPECT_TRUE(m_server->Stop());
}

TEST_F(ServerThreadTest, RefusesAStoreWithoutCertificate)
{
    THTTPSServerListeningThread server(FreePort());
    EXPECT_THROW(server.Start(), Error);
}
}  // namespace
}  // namespace pellora
