#include "desktop/service/WebSocketService.h"

#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/Error.h"
#include "common/FileDescriptor.h"
#include "tests/desktop/service/ServiceTestFixture.h"
#include "tests/support/PlainConnection.h"
#include "tests/support/SocketTable.h"
#include "tests/support/StderrCapture.h"
#include "tests/support/ThreadStates.h"
#include "tests/support/WaitUntil.h"

// The listener: its status, taking the port, many sessions at once, the one
// hand-off they share, and stopping.
namespace pellora
{
namespace
{
using namespace std::chrono_literals;
using test::CountOf;
using test::FreePort;
using test::kOrigin;
using test::ServeUntil;
using test::TrustingClient;
using test::WebSocketTestClient;
using test::WhileServing;

class WebSocketServiceTest : public test::ServiceTestFixture
{
protected:
    // Stop() must never hang, whatever state the service is in.
    void ExpectQuickStop()
    {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(m_server->Stop());
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    }

    // A text round trip through a new session.
    void ExpectServed()
    {
        WhileServing([&] {
            WebSocketTestClient client = Connect();
            ASSERT_TRUE(client.Upgrade({"Origin: " + std::string(kOrigin)}));
            client.SendText("served");
            EXPECT_EQ(client.ReadFrame().Payload, "reply:served");
        });
    }
};

// Lowers the soft limit of open descriptors below every free number, so that
// nothing new can be opened, and raises it again when it goes. (Filling the
// table would not do: a waiting accept() has taken its number already.)
//
// Not in the sanitizer build: UndefinedBehaviorSanitizer checks a virtual
// call's object through a pipe, and reports every such call as wrong when it
// cannot make one.
#ifdef __SANITIZE_ADDRESS__
constexpr bool kSanitizerNeedsDescriptors = true;
#else
constexpr bool kSanitizerNeedsDescriptors = false;
#endif

class DescriptorExhaustion
{
public:
    DescriptorExhaustion()
    {
        constexpr rlim_t kStandardStreams = 3;
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        rlimit lowered = m_saved;
        lowered.rlim_cur = kStandardStreams;
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~DescriptorExhaustion() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }
    DescriptorExhaustion(const DescriptorExhaustion&) = delete;
    DescriptorExhaustion& operator=(const DescriptorExhaustion&) = delete;

private:
    rlimit m_saved{};
};

bool ConnectTo(const FileDescriptor& socket, std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

TEST_F(WebSocketServiceTest, ReportsWaitingThenListeningAndServesTheCertificateOverTls12OrLater)
{
    StartListening();
    EXPECT_EQ(m_statuses, (std::vector{ServiceStatus::WaitingForPort, ServiceStatus::Listening}));
    EXPECT_TRUE(m_server->IsRunning());

    // The client checks that the certificate is the store's, for localhost.
    EXPECT_NO_THROW(WhileServing([&] { Connect(); }));
    WebSocketTestClient::Options oldTls = TrustingClient();
    oldTls.MaxTlsVersion = TLS1_1_VERSION;
    EXPECT_THROW(WhileServing([&] { WebSocketTestClient client(m_port, oldTls); }), std::runtime_error);
}

TEST_F(WebSocketServiceTest, ServesTwoClientsAtOnce)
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

TEST_F(WebSocketServiceTest, RunsHandlersOfAllSessionsOneAtATime)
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

TEST_F(WebSocketServiceTest, StopEndsEveryOpenSession)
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

TEST_F(WebSocketServiceTest, StopGivesUpAHandOffThatIsStillQueued)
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

    // As the program quits: what waits for the main thread is given up first.
    m_mainThread->Shutdown();
    EXPECT_TRUE(m_server->Stop());
    EXPECT_TRUE(client->WaitUntilClosedByServer());
    ServeUntil([] { return false; }, 100ms);
    EXPECT_TRUE(m_handled.empty());
}

// Quit chosen while a main-thread handler shows a modal dialog (the error
// report's, here): Stop() runs inside the dialog's event loop, above the
// handler that a session waits for.
TEST_F(WebSocketServiceTest, StopFromInsideARunningHandlerEndsEverythingElse)
{
    bool stopResult = true;
    std::size_t sessionsLeft = 0;
    bool listenerRunning = true;
    m_errorBehaviour = [&] {
        QEventLoop dialog;
        QTimer::singleShot(0, &dialog, [&] {
            stopResult = m_server->Stop();
            sessionsLeft = m_server->SessionCount();
            listenerRunning = m_server->IsRunning();
            dialog.quit();
        });
        dialog.exec();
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
        // Plain HTTP to the TLS port: its session reports the failure.
        const FileDescriptor plain = test::ConnectPlain(m_port);
        const std::string request = "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n";
        ASSERT_EQ(::send(plain.Get(), request.data(), request.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(request.size()));
        for (const auto& client : clients) {
            EXPECT_TRUE(client->WaitUntilClosedByServer());
        }
    });
    ASSERT_EQ(m_errors.size(), 1U);
    EXPECT_FALSE(stopResult);
    EXPECT_EQ(sessionsLeft, 1U);
    EXPECT_FALSE(listenerRunning);
    // The waiting session ends once its handler has returned.
    EXPECT_TRUE(ServeUntilSessions(0));
    EXPECT_TRUE(m_server->Stop());
}

// What the listener logs once when it finds another socket listening on its
// port; it then tries again until it can listen.
std::string PortWaitLine(std::uint16_t port)
{
    return "listener waits for port " + std::to_string(port) + ": another program listens on it";
}

// A restart after a kill or a quit: the earlier run's end of each connection
// that was open still waits out its time on the port, for about a minute. Those
// are no listener, so the service takes the port at once; the patience is well
// below that minute, so a listener that waited for them would miss it.
TEST_F(WebSocketServiceTest, ListensAtOnceBesideConnectionsOfAnEarlierRunThatWaitOutTheirTime)
{
    constexpr int kEarlierRunConnections = 50;
    constexpr auto kWellBelowTimeWait = 20s;
    const std::uint16_t port = FreePort();
    test::LeaveTimeWait(port, kEarlierRunConnections);
    ASSERT_GE(test::CountSockets(port, test::TcpState::TimeWait), std::size_t{kEarlierRunConnections});
    // They do keep a listener without SO_REUSEADDR off the port.
    EXPECT_THROW(test::HoldPort(port), std::runtime_error);

    const test::StderrCapture log;
    StartServer(port);
    ASSERT_TRUE(ServeUntil([&] { return m_server->Status() == ServiceStatus::Listening && m_statuses.size() == 2; },
                           kWellBelowTimeWait));
    EXPECT_EQ(m_statuses, (std::vector{ServiceStatus::WaitingForPort, ServiceStatus::Listening}));
    ExpectServed();
    EXPECT_EQ(CountOf(log.Text(), PortWaitLine(port)), 0U) << log.Text();
}

TEST_F(WebSocketServiceTest, WaitsWhileAnotherProgramHoldsThePortAndListensOnceItIsFree)
{
    const std::uint16_t port = FreePort();
    FileDescriptor holder = test::HoldPort(port);
    const test::StderrCapture log;
    StartServer(port);
    ASSERT_TRUE(ServeUntil([&] { return CountOf(log.Text(), PortWaitLine(port)) == 1; })) << log.Text();
    EXPECT_EQ(m_statuses, (std::vector{ServiceStatus::WaitingForPort}));
    EXPECT_EQ(m_server->Status(), ServiceStatus::WaitingForPort);
    EXPECT_EQ(test::CountSockets(port, test::TcpState::Listen), 1U) << "only the other program's socket listens";

    holder.Reset();
    ASSERT_TRUE(ServeUntil([&] { return m_statuses.size() == 2; }));
    EXPECT_EQ(m_statuses, (std::vector{ServiceStatus::WaitingForPort, ServiceStatus::Listening}));
    ExpectServed();
    // One line for the whole wait, not one for each try.
    EXPECT_EQ(CountOf(log.Text(), PortWaitLine(port)), 1U) << log.Text();
    EXPECT_TRUE(m_errors.empty()) << m_errors.front() << "\n" << log.Text();
}

// Several users of one machine: each user's program takes the first port of
// the range that no other account's program holds, passing those over without
// waiting, and waits only while every port is another account's.
TEST_F(WebSocketServiceTest, PassesOverPortsOtherAccountsListenOnAndWaitsWhileAllAreTaken)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can make a socket that belongs to another account";
    }
    constexpr uid_t kOtherAccount = 65534;
    const std::uint16_t first = test::FreePorts(3);
    ASSERT_NE(first, 0);
    const FileDescriptor firstHolder = test::HoldPort(first, kOtherAccount);
    FileDescriptor secondHolder = test::HoldPort(first + 1, kOtherAccount);
    const test::StderrCapture log;
    m_portCount = 2;
    StartServer(first);
    ASSERT_TRUE(ServeUntil([&] { return CountOf(log.Text(), "listener waits for a free port") == 1; })) << log.Text();
    EXPECT_EQ(m_server->Status(), ServiceStatus::WaitingForPort);
    EXPECT_EQ(m_server->Port(), first);

    secondHolder.Reset();
    ASSERT_TRUE(ServeUntil([&] { return m_statuses.size() == 2; }));
    EXPECT_EQ(m_statuses, (std::vector{ServiceStatus::WaitingForPort, ServiceStatus::Listening}));
    EXPECT_EQ(m_server->Port(), first + 1);
    ExpectServed();
    EXPECT_EQ(CountOf(log.Text(), "listener waits for a free port"), 1U) << log.Text();
    EXPECT_EQ(CountOf(log.Text(), PortWaitLine(first)), 0U) << log.Text();
    EXPECT_EQ(test::CountSockets(first + 2, test::TcpState::Listen), 0U) << "the range ends where it was told";
    EXPECT_TRUE(m_server->Stop(0ms, 10s));

    // With a port free after the other account's, no wait at all.
    const test::StderrCapture secondLog;
    m_statuses.clear();
    StartServer(first);
    ASSERT_TRUE(ServeUntil([&] { return m_statuses.size() == 2; }));
    EXPECT_EQ(m_server->Port(), first + 1);
    EXPECT_EQ(CountOf(secondLog.Text(), "listener waits"), 0U) << secondLog.Text();
}

TEST_F(WebSocketServiceTest, StopEndsTheWaitForAHeldPort)
{
    const std::uint16_t port = FreePort();
    const FileDescriptor holder = test::HoldPort(port);
    const test::StderrCapture log;
    StartServer(port);
    ASSERT_TRUE(ServeUntil([&] { return CountOf(log.Text(), PortWaitLine(port)) == 1; })) << log.Text();

    // Bounded, so that a wait Stop() cannot end fails here instead of hanging.
    EXPECT_TRUE(m_server->Stop(0ms, 10s));
    EXPECT_FALSE(m_server->IsRunning());
    EXPECT_EQ(m_server->Status(), ServiceStatus::WaitingForPort);
    // Stop() gave up the hand-off, so nothing can be reported after this.
    EXPECT_EQ(m_statuses, (std::vector{ServiceStatus::WaitingForPort}));
    EXPECT_TRUE(m_errors.empty());
}

// A second run of the program on the same port. Both listeners set
// SO_REUSEADDR, yet Linux lets only one socket listen on an address and port
// unless both set SO_REUSEPORT: the second waits, takes no connection, and
// takes over once the first has stopped.
TEST_F(WebSocketServiceTest, ASecondServiceOnThePortWaitsAndServesNothingUntilTheFirstStops)
{
    StartListening();
    const test::StderrCapture log;
    std::vector<ServiceStatus> secondStatuses;
    std::vector<std::string> secondHandled;
    ServiceHandlers handlers;
    handlers.Status = [&](ServiceStatus status) {
        secondStatuses.push_back(status);
    };
    const test::MainThreadHandlers secondMainThread;
    handlers.TextRequest = secondMainThread.Text([&](std::string_view text, const std::string&) {
        secondHandled.emplace_back(text);
        return "second:" + std::string(text);
    });
    WebSocketService second(std::move(handlers), m_port);
    second.Start(test::StoreWith(test::SharedLocalhostTestCertificate()));
    ASSERT_TRUE(ServeUntil([&] { return CountOf(log.Text(), PortWaitLine(m_port)) == 1; })) << log.Text();

    constexpr int kConnections = 3;
    for (int i = 0; i < kConnections; ++i) {
        ExpectServed();  // by the first
    }
    EXPECT_EQ(m_handled.size(), std::size_t{kConnections});
    EXPECT_TRUE(secondHandled.empty());
    EXPECT_EQ(second.SessionCount(), 0U);
    EXPECT_EQ(second.Status(), ServiceStatus::WaitingForPort);
    EXPECT_EQ(secondStatuses, (std::vector{ServiceStatus::WaitingForPort}));
    EXPECT_EQ(test::CountSockets(m_port, test::TcpState::Listen), 1U);

    EXPECT_TRUE(m_server->Stop());
    ASSERT_TRUE(ServeUntil([&] { return secondStatuses.size() == 2; }));
    EXPECT_EQ(secondStatuses, (std::vector{ServiceStatus::WaitingForPort, ServiceStatus::Listening}));
    WhileServing([&] {
        WebSocketTestClient client = Connect();
        ASSERT_TRUE(client.Upgrade({"Origin: " + std::string(kOrigin)}));
        client.SendText("taken over");
        EXPECT_EQ(client.ReadFrame().Payload, "second:taken over");
    });
    EXPECT_TRUE(second.Stop(0ms, 10s));
}

// Any failure but a port in use (here no descriptor for the socket) is not
// waited out: the listener reports it and ends.
TEST_F(WebSocketServiceTest, ReportsAFailureOtherThanABusyPortAndEnds)
{
    if (kSanitizerNeedsDescriptors) {
        GTEST_SKIP() << "the sanitizers need descriptors of their own";
    }
    StartServer();
    {
        // The listener hands its first status to this thread and waits until it
        // has been shown before it makes its socket: the descriptors run out
        // before this thread shows it.
        const DescriptorExhaustion exhaustion;
        ASSERT_TRUE(ServeUntil([&] { return !m_server->IsRunning() && m_errors.size() == 1; }));
    }
    EXPECT_EQ(m_errors, (std::vector<std::string>{"Failed to bind socket to the port"}));
    EXPECT_EQ(m_statuses, (std::vector{ServiceStatus::WaitingForPort}));
    EXPECT_EQ(m_server->Status(), ServiceStatus::WaitingForPort);
    EXPECT_TRUE(m_server->Stop());
}

TEST_F(WebSocketServiceTest, RefusesAStoreWithoutCertificate)
{
    WebSocketService server({}, FreePort());
    EXPECT_THROW(server.Start(CertificateStore()), Error);
    EXPECT_FALSE(server.IsRunning());
}

TEST_F(WebSocketServiceTest, ClosesConnectionsBeyondTheSessionCapRightAfterAccept)
{
    m_limits.MaxSessions = 3;
    StartListening();
    testing::internal::CaptureStderr();
    std::vector<FileDescriptor> stalled;
    stalled.reserve(3);
    for (int i = 0; i < 3; ++i) {
        stalled.push_back(test::ConnectPlain(m_port));
    }
    ASSERT_TRUE(ServeUntilSessions(3));
    const FileDescriptor beyond = test::ConnectPlain(m_port);
    EXPECT_TRUE(test::ClosedByServer(beyond, 10s));
    EXPECT_EQ(m_server->SessionCount(), 3U);

    stalled.pop_back();
    ASSERT_TRUE(ServeUntilSessions(2));
    ExpectServed();
    ExpectQuickStop();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(CountOf(log, "listener closed a connection: 3 sessions are open"), 1U) << log;
}

// A waiting accept() holds the descriptor for the next connection already, so
// the first connection after the descriptors ran out is accepted but cannot
// get the second descriptor that would stop its session; the next accept()
// fails until descriptors are free again.
TEST_F(WebSocketServiceTest, KeepsListeningWhileDescriptorsRunOutAndClosesAConnectionItCouldNotStop)
{
    if (kSanitizerNeedsDescriptors) {
        GTEST_SKIP() << "the sanitizers need descriptors of their own";
    }
    StartListening();
    // A listener asleep in accept() has reserved the descriptor the next
    // connection gets; one that comes to accept() after the descriptors ran
    // out cannot take that connection at all.
    ASSERT_TRUE(test::WaitUntil([] { return test::AThreadWaitsInSystemCall(SYS_accept4); }, 10s));
    testing::internal::CaptureStderr();
    // Made before the descriptors run out; connecting needs none.
    const FileDescriptor unstoppable(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const FileDescriptor queued(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    {
        const DescriptorExhaustion exhaustion;
        ASSERT_TRUE(ConnectTo(unstoppable, m_port));
        EXPECT_TRUE(test::ClosedByServer(unstoppable, 10s));

        ASSERT_TRUE(ConnectTo(queued, m_port));
        std::this_thread::sleep_for(500ms);
        EXPECT_TRUE(m_server->IsRunning());
        EXPECT_EQ(m_server->SessionCount(), 0U);
    }
    // Descriptors are free again: the queued connection gets its session, and
    // the listener serves.
    EXPECT_TRUE(ServeUntilSessions(1));
    ExpectServed();
    ExpectQuickStop();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(CountOf(log, "listener cannot accept connections for now: Too many open files"), 1U) << log;
    EXPECT_EQ(CountOf(log, "listener closed a connection: no descriptor to stop its session with"), 1U) << log;
}

TEST_F(WebSocketServiceTest, StopsQuicklyWhileAcceptFailsForWantOfDescriptors)
{
    if (kSanitizerNeedsDescriptors) {
        GTEST_SKIP() << "the sanitizers need descriptors of their own";
    }
    StartListening();
    testing::internal::CaptureStderr();
    const FileDescriptor client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    {
        const DescriptorExhaustion exhaustion;
        ASSERT_TRUE(ConnectTo(client, m_port));
        std::this_thread::sleep_for(300ms);
        ExpectQuickStop();
    }
    EXPECT_FALSE(m_server->IsRunning());
    testing::internal::GetCapturedStderr();
}

TEST_F(WebSocketServiceTest, ListensOnPort20443UnlessGivenAnother)
{
    EXPECT_EQ(WebSocketService({}).Port(), 20443);
    EXPECT_EQ(WebSocketService({}, 8443).Port(), 8443);
}
}  // namespace
}  // namespace pellora
