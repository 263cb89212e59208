#include "desktop/service/Session.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include "common/Error.h"
#include "common/FileDescriptor.h"
#include "tests/desktop/service/ServiceTestFixture.h"
#include "tests/support/PlainConnection.h"
#include "tests/support/WaitUntil.h"

// One connection's part, through a running service: the origin check, the
// request head, the messages handed to the handlers and the TLS errors.
namespace pellora
{
namespace
{
using namespace std::chrono_literals;
using test::CountOf;
using test::Frame;
using test::Handled;
using test::kBlockedOrigin;
using test::kOrigin;
using test::Opcode;
using test::ServeUntil;
using test::WaitUntil;
using test::WebSocketTestClient;
using test::WhileServing;

std::string CloseCode(std::uint16_t code)
{
    return {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
}

constexpr std::size_t kMiB = std::size_t{1024} * 1024;

class SessionTest : public test::ServiceTestFixture
{
};

TEST_F(SessionTest, TakesTheOriginFromTheFirstHeaderNamedExactlyOrigin)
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
        {"tabs around the value are dropped",
         {"Origin:\t https://localhost:8443\t"},
         Outcome::Served,
         "https://localhost:8443"},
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
        {"a second Origin cannot replace a blocked one",
         {"Origin: " + std::string(kBlockedOrigin), "Origin: https://localhost:8443"},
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

TEST_F(SessionTest, HandsOverCompleteMessagesAndAnswersEachTextOnce)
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

TEST_F(SessionTest, AnswersBinaryMessagesOnlyAfterTheJobEventsRequest)
{
    StartListening();
    // Reads the frames up to the answer of a fence text request.
    const auto receivedBeforeFence = [](WebSocketTestClient& client) {
        client.SendText("fence");
        std::vector<std::string> received;
        for (Frame frame = client.ReadFrame(); frame.Payload != "reply:fence"; frame = client.ReadFrame()) {
            EXPECT_EQ(frame.Code, Opcode::Text);
            received.push_back(frame.Payload);
        }
        return received;
    };
    WhileServing([&] {
        WebSocketTestClient client = Connect();
        EXPECT_TRUE(client.Upgrade({"Origin: " + std::string(kOrigin)}));
        client.SendBinary("first");
        EXPECT_EQ(client.WaitForAnything(500ms), WebSocketTestClient::ReadOutcome::TimedOut);
        client.SendText("quiet?");
        EXPECT_EQ(client.ReadFrame().Payload, "reply:quiet?");

        client.SendText("job_events");
        EXPECT_EQ(client.ReadFrame().Payload, "reply:job_events");
        client.SendBinary("second");
        client.SendBinary("");  // reaches no handler and is not counted
        client.SendBinary("third");
        EXPECT_EQ(receivedBeforeFence(client),
                  (std::vector<std::string>{"outcome:2:0", "outcome:2:1", "outcome:3:0", "outcome:3:1"}));

        // Another connection counts its own messages and has to ask itself.
        WebSocketTestClient other = Connect();
        EXPECT_TRUE(other.Upgrade({"Origin: " + std::string(kOrigin)}));
        other.SendBinary("one");
        EXPECT_EQ(receivedBeforeFence(other), std::vector<std::string>{});
        other.SendText("job_events");
        EXPECT_EQ(other.ReadFrame().Payload, "reply:job_events");
        other.SendBinary("two");
        EXPECT_EQ(receivedBeforeFence(other), (std::vector<std::string>{"outcome:2:0", "outcome:2:1"}));
    });
    const std::string origin(kOrigin);
    EXPECT_EQ(m_handled, (std::vector<Handled>{{"binary", "first", origin},
                                               {"text", "quiet?", origin},
                                               {"text", "job_events", origin},
                                               {"binary", "second", origin},
                                               {"binary", "third", origin},
                                               {"text", "fence", origin},
                                               {"binary", "one", origin},
                                               {"text", "fence", origin},
                                               {"text", "job_events", origin},
                                               {"binary", "two", origin},
                                               {"text", "fence", origin}}));
    // One number for each connection's messages, another for the other's.
    ASSERT_EQ(m_binarySessions.size(), 5U);
    EXPECT_EQ(m_binarySessions[0], m_binarySessions[1]);
    EXPECT_EQ(m_binarySessions[0], m_binarySessions[2]);
    EXPECT_EQ(m_binarySessions[3], m_binarySessions[4]);
    EXPECT_NE(m_binarySessions[0], m_binarySessions[3]);
}

// A page polling the bridge must get its answers while the main thread is
// held by another page's question (a modal dialog's nested event loop); each
// session still answers its own messages in order.
TEST_F(SessionTest, AnswersTextRequestsOnTheirOwnThreadWhileTheMainThreadIsHeld)
{
    std::mutex mutex;
    std::vector<std::string> order;  // what happened, across threads
    bool textOnMainThread = false;
    int met = 0;        // handlers that reached the meeting point
    int metInTime = 0;  // of them, those that saw the other come
    std::condition_variable together;
    const auto record = [&](std::string event) {
        std::lock_guard lock(mutex);
        order.push_back(std::move(event));
    };
    m_textRequest = [&](std::string_view text, const std::string& origin) {
        std::unique_lock lock(mutex);
        textOnMainThread = textOnMainThread || QThread::currentThread() == qApp->thread();
        order.push_back("text " + std::string(text));
        if (text == "together") {
            // Two sessions' handlers meet here; one at a time would wait in vain.
            ++met;
            together.notify_all();
            if (together.wait_for(lock, 5s, [&] { return met == 2; })) {
                ++metInTime;
            }
        }
        return "session:" + std::string(text) + " from " + origin;
    };
    std::atomic<bool> binaryBegun = false;
    std::atomic<bool> answeredMeanwhile = false;
    bool heldUntilAnswered = false;
    m_binaryBehaviour = [&](std::string_view bytes) {
        record("binary begins " + std::string(bytes));
        binaryBegun = true;
        heldUntilAnswered = ServeUntil([&] { return answeredMeanwhile.load(); }, 10s);
        record("binary ends");
    };
    StartListening();

    WhileServing([&] {
        WebSocketTestClient asking = Connect();
        WebSocketTestClient polling = Connect();
        EXPECT_TRUE(asking.Upgrade({"Origin: https://one.example"}));
        EXPECT_TRUE(polling.Upgrade({"Origin: https://two.example"}));
        asking.SendBinary("job");
        asking.SendText("after the job");
        WaitUntil([&] { return binaryBegun.load(); }, 10s);
        polling.SendText("about");
        EXPECT_EQ(polling.ReadFrame().Payload, "session:about from https://two.example");
        answeredMeanwhile = true;
        EXPECT_EQ(asking.ReadFrame().Payload, "session:after the job from https://one.example");

        asking.SendText("together");
        polling.SendText("together");
        EXPECT_EQ(asking.ReadFrame().Payload, "session:together from https://one.example");
        EXPECT_EQ(polling.ReadFrame().Payload, "session:together from https://two.example");
    });
    EXPECT_TRUE(heldUntilAnswered);
    const std::lock_guard lock(mutex);
    EXPECT_FALSE(textOnMainThread);
    EXPECT_EQ(metInTime, 2);
    ASSERT_EQ(order.size(), 6U);
    EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 4),
              (std::vector<std::string>{"binary begins job", "text about", "binary ends", "text after the job"}));
}

TEST_F(SessionTest, ReceivesA64MiBBinaryMessageWhole)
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

TEST_F(SessionTest, ClosesASitesSessionsBeyondItsShareWith1013AndServesOtherSites)
{
    m_limits.MaxSessionsPerSite = 2;
    StartListening();
    const std::string origin = "Origin: " + std::string(kOrigin);
    testing::internal::CaptureStderr();
    WhileServing([&] {
        std::vector<std::unique_ptr<WebSocketTestClient>> site;
        for (int i = 0; i < 2; ++i) {
            site.push_back(std::make_unique<WebSocketTestClient>(m_port, test::TrustingClient()));
            EXPECT_TRUE(site.back()->Upgrade({origin}));
        }
        {
            WebSocketTestClient extra = Connect();
            EXPECT_TRUE(extra.Upgrade({origin}));
            const Frame closing = extra.ReadFrame();
            EXPECT_EQ(closing.Code, Opcode::Close);
            EXPECT_EQ(closing.Payload.substr(0, 2), CloseCode(1013));
        }
        WebSocketTestClient other = Connect();
        EXPECT_TRUE(other.Upgrade({"Origin: https://other.example"}));
        other.SendText("other");
        EXPECT_EQ(other.ReadFrame().Payload, "reply:other");
        site.front()->SendText("still");
        EXPECT_EQ(site.front()->ReadFrame().Payload, "reply:still");

        // Once one of its sessions has ended, the site may open another.
        site.pop_back();
        EXPECT_TRUE(WaitUntil([&] { return m_server->SessionCount() == 2; }, 10s));
        WebSocketTestClient again = Connect();
        EXPECT_TRUE(again.Upgrade({origin}));
        again.SendText("again");
        EXPECT_EQ(again.ReadFrame().Payload, "reply:again");
    });
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(CountOf(log, std::string(kOrigin) + " closed a session: 2 sessions of this site are open"), 1U) << log;
}

TEST_F(SessionTest, ClosesAConnectionThatDoesNotFinishTlsAndItsRequestInTimeButNoIdleSession)
{
    m_limits.RequestTime = 500ms;
    // Generous: the limit plus time for a loaded machine.
    constexpr auto kClosedWithin = 3s;
    struct Case
    {
        const char* Name;
        bool Tls;
        std::vector<std::string> Pieces;  // sent 300 ms apart after the handshake
    };
    const std::vector<Case> cases = {
        {"no TLS at all", false, {}},
        {"TLS but no request", true, {}},
        {"a request trickled in", true, {"GET / HTTP/1.1\r\n", "Host: localhost\r\n"}},
    };
    StartListening();
    testing::internal::CaptureStderr();
    WhileServing([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.Name);
            const auto start = std::chrono::steady_clock::now();
            if (!c.Tls) {
                const FileDescriptor plain = test::ConnectPlain(m_port);
                EXPECT_TRUE(test::ClosedByServer(plain, 10s));
            } else {
                WebSocketTestClient client = Connect();
                for (const std::string& piece : c.Pieces) {
                    client.Send(piece);
                    std::this_thread::sleep_for(300ms);
                }
                EXPECT_TRUE(client.WaitUntilClosedByServer());
            }
            EXPECT_LT(std::chrono::steady_clock::now() - start, kClosedWithin);
        }
        // After the upgrade a session may stay idle for as long as it likes.
        WebSocketTestClient idle = Connect();
        EXPECT_TRUE(idle.Upgrade({"Origin: " + std::string(kOrigin)}));
        EXPECT_EQ(idle.WaitForAnything(1500ms), WebSocketTestClient::ReadOutcome::TimedOut);
        idle.SendText("awake");
        EXPECT_EQ(idle.ReadFrame().Payload, "reply:awake");
    });
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(CountOf(log, "closed a connection: the TLS handshake and the request took longer than 500 ms"),
              cases.size())
        << log;
}

TEST_F(SessionTest, ClosesTheSessionWhoseMessageWouldPassTheMemoryLimitWith1009WhileOthersGoOn)
{
    m_limits.MessageMemoryBytes = 8 * kMiB;
    constexpr std::size_t kBrowserFrame = 131000;
    const std::string tooBig(12 * kMiB, 'b');
    const std::string fits(6 * kMiB, 'f');
    std::vector<std::size_t> sizes;
    m_binaryBehaviour = [&](std::string_view bytes) {
        sizes.push_back(bytes.size());
    };
    struct Case
    {
        const char* Name;
        std::size_t FrameBytes;
    };
    // Firefox announces the whole message in one frame header; Chromium sends
    // frames of about 131,000 bytes.
    const std::vector<Case> cases = {{"one frame", tooBig.size()}, {"browser frames", kBrowserFrame}};
    StartListening();
    testing::internal::CaptureStderr();
    WhileServing([&] {
        WebSocketTestClient other = Connect();
        EXPECT_TRUE(other.Upgrade({"Origin: https://other.example"}));
        for (const Case& c : cases) {
            SCOPED_TRACE(c.Name);
            WebSocketTestClient big = Connect();
            EXPECT_TRUE(big.Upgrade({"Origin: " + std::string(kOrigin)}));
            for (std::size_t offset = 0; offset < tooBig.size(); offset += c.FrameBytes) {
                const std::string_view frame = std::string_view(tooBig).substr(offset, c.FrameBytes);
                big.SendFrame(offset == 0 ? Opcode::Binary : Opcode::Continuation, frame,
                              offset + frame.size() == tooBig.size());
            }
            const Frame closing = big.ReadFrame();
            EXPECT_EQ(closing.Code, Opcode::Close);
            EXPECT_EQ(closing.Payload.substr(0, 2), CloseCode(1009));

            // The other session goes on, and a message that fits once the
            // closed session's memory is back passes.
            other.SendBinary(fits);
            other.SendText("fence");
            EXPECT_EQ(other.ReadFrame().Payload, "reply:fence");
        }
    });
    EXPECT_EQ(sizes, std::vector<std::size_t>(cases.size(), fits.size()));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(CountOf(log, std::string(kOrigin) +
                               " closed a session: its message would pass the memory limit of 8 MiB for all messages"),
              cases.size())
        << log;
}

TEST_F(SessionTest, AHandlersErrorEndsItsSession)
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

TEST_F(SessionTest, ReportsTlsFailuresToTheErrorHandler)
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
}  // namespace
}  // namespace pellora
