#include "desktop/service/WebSocketService.h"

#include <QCoreApplication>
#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/FileDescriptor.h"
#include "desktop/certificates/OpenSslHandles.h"
#include "desktop/service/ServiceConstants.h"
#include "tests/support/FreePort.h"
#include "tests/support/LocalhostTestCertificate.h"
#include "tests/support/MainThreadHandlers.h"
#include "tests/support/PlainConnection.h"
#include "tests/support/QtApplication.h"
#include "tests/support/QtServe.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/WebSocketTestClient.h"

// The service under load from one process: a thousand open sessions while
// other clients send broken frames, stall in the TLS handshake, leave while
// their message waits for the main thread, and send a gibibyte job.

namespace pellora
{
namespace
{
using namespace std::chrono_literals;
using test::ClosedByServer;
using test::ConnectPlain;
using test::Frame;
using test::Opcode;
using test::ServeUntil;
using test::WebSocketTestClient;
using test::WhileServing;

constexpr std::size_t kCrowdSize = 1000;
constexpr std::size_t kCrowdOpeners = 4;
constexpr std::size_t kHalfOpenPerKind = 10;
// The server holds two descriptors per connection (the socket and the handle
// that shuts it down), the client one.
constexpr std::size_t kDescriptorsPerConnection = 3;
constexpr std::size_t kSpareConnections = 64;
constexpr std::size_t kSpareDescriptors = 512;

// Far beyond a usual print job, and past every growth step of the server's
// message buffer.
constexpr std::size_t kJobBytes = std::size_t{1024} * 1024 * 1024;
constexpr std::size_t kJobFrameBytes = std::size_t{1024} * 1024;
static_assert(kJobBytes % kJobFrameBytes == 0 && kJobFrameBytes % 8 == 0);

constexpr std::string_view kOrigin = "https://localhost:8443";
// Marks every payload of the broken frames: none may reach a handler.
constexpr std::string_view kMalformedMark = "malformed";
constexpr std::array<unsigned char, 4> kMask = {0x5a, 0x13, 0xc7, 0x88};

// Every answer may wait behind the blocked handler and the job's checksum on
// the main thread; nothing else should hold one up.
constexpr auto kReplyPatience = 60s;
constexpr auto kScenarioPatience = 20min;
constexpr auto kCleanUpPatience = 60s;
constexpr std::size_t kMaxSteadyRequests = 200000;
constexpr auto kSteadyPause = 2ms;

std::size_t CountEntries(const char* directory)
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(directory)) {
        ++count;
    }
    return count;
}

std::size_t OpenDescriptors()
{
    return CountEntries("/proc/self/fd");
}

std::size_t RunningThreads()
{
    return CountEntries("/proc/self/task");
}

std::string DescribeDescriptors()
{
    std::string text;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        text += entry.path().filename().string() + " -> " +
                std::filesystem::read_symlink(entry.path(), error).string() + "\n";
    }
    return text;
}

// Raises the soft limit of open descriptors to the hard limit for the test's
// lifetime; Enough() is false when even the hard limit is too low.
class DescriptorLimit
{
public:
    explicit DescriptorLimit(rlim_t needed)
    {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        m_hard = m_saved.rlim_max;
        if (m_hard != RLIM_INFINITY && m_hard < needed) {
            return;
        }
        rlimit raised = m_saved;
        raised.rlim_cur = m_saved.rlim_max;
        m_enough = ::setrlimit(RLIMIT_NOFILE, &raised) == 0;
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;

    [[nodiscard]] bool Enough() const { return m_enough; }
    [[nodiscard]] rlim_t Hard() const { return m_hard; }

private:
    rlimit m_saved{};
    rlim_t m_hard = 0;
    bool m_enough = false;
};

std::unique_ptr<WebSocketTestClient> OpenSession(std::uint16_t port)
{
    WebSocketTestClient::Options options;
    options.TrustedCertificatePem = test::CertificateToPem(*test::SharedLocalhostTestCertificate().Certificate);
    options.Timeout = kReplyPatience;
    auto client = std::make_unique<WebSocketTestClient>(port, options);
    if (!client->Upgrade({"Origin: " + std::string(kOrigin)})) {
        throw std::runtime_error("the upgrade was refused");
    }
    return client;
}

// The first flight a real TLS client sends: the record carrying its ClientHello.
std::string ClientHello()
{
    openssl::SslCtxPtr context(SSL_CTX_new(TLS_client_method()));
    openssl::SslPtr ssl(SSL_new(context.get()));
    BIO* out = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl.get(), BIO_new(BIO_s_mem()), out);  // the SSL owns both
    SSL_set_tlsext_host_name(ssl.get(), "localhost");
    SSL_connect(ssl.get());  // stops waiting for the server's answer
    char* data = nullptr;
    const long size = BIO_get_mem_data(out, &data);
    if (size <= 5) {
        throw std::runtime_error("no ClientHello");
    }
    return {data, static_cast<std::size_t>(size)};
}

std::string BigEndian(std::uint64_t value, int bytes)
{
    std::string text;
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) {
        text += static_cast<char>((value >> shift) & 0xFF);
    }
    return text;
}

std::string Masked(std::string_view payload)
{
    std::string masked(payload);
    for (std::size_t i = 0; i < masked.size(); ++i) {
        masked[i] = static_cast<char>(static_cast<unsigned char>(masked[i]) ^ kMask[i % kMask.size()]);
    }
    return masked;
}

// A client frame with the given first byte (final flag, reserved bits and
// opcode), masked unless told otherwise; statedLength replaces the true
// payload length in the header.
std::string ClientFrame(std::uint8_t firstByte, std::string_view payload, bool masked = true,
                        std::optional<std::uint64_t> statedLength = std::nullopt)
{
    const std::uint64_t length = statedLength.value_or(payload.size());
    const int maskBit = masked ? 0x80 : 0x00;
    std::string frame(1, static_cast<char>(firstByte));
    if (length < 126) {
        frame += static_cast<char>(maskBit | static_cast<int>(length));
    } else if (length <= 0xFFFF) {
        frame += static_cast<char>(maskBit | 126);
        frame += BigEndian(length, 2);
    } else {
        frame += static_cast<char>(maskBit | 127);
        frame += BigEndian(length, 8);
    }
    if (!masked) {
        return frame + std::string(payload);
    }
    frame.append(reinterpret_cast<const char*>(kMask.data()), kMask.size());
    return frame + Masked(payload);
}

std::string CloseCode(std::uint16_t code)
{
    return BigEndian(code, 2);
}

std::uint16_t CloseCodeOf(const Frame& frame)
{
    if (frame.Payload.size() < 2) {
        return 0;
    }
    return static_cast<std::uint16_t>((static_cast<unsigned char>(frame.Payload[0]) << 8) |
                                      static_cast<unsigned char>(frame.Payload[1]));
}

// Order-sensitive checksum over whole 8-byte words, cheap enough for a
// gibibyte on both ends.
constexpr std::uint64_t kChecksumSeed = 0xcbf29ce484222325ULL;
std::uint64_t Checksum(std::uint64_t state, std::string_view bytes)
{
    constexpr std::uint64_t kPrime = 0x100000001b3ULL;
    for (std::size_t offset = 0; offset + 8 <= bytes.size(); offset += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes.data() + offset, sizeof(word));
        state = (state ^ word) * kPrime;
    }
    return state;
}

// Sends a job of jobBytes (kJobBytes unless given) as one binary message in
// kJobFrameBytes fragments, all built in one reused buffer: the pattern is
// masked once and only each fragment's leading sequence number changes.
// Returns the job's checksum.
std::uint64_t SendJob(WebSocketTestClient& client, std::size_t jobBytes = kJobBytes)
{
    std::string plain(kJobFrameBytes, '\0');
    for (std::size_t i = 0; i < plain.size(); ++i) {
        plain[i] = static_cast<char>((i * 7 + i / 4096) % 251);
    }
    std::string frame = ClientFrame(0, {}, true, kJobFrameBytes);
    const std::size_t headerSize = frame.size();
    frame += Masked(plain);
    std::uint64_t checksum = kChecksumSeed;
    const std::size_t frames = jobBytes / kJobFrameBytes;
    for (std::size_t index = 0; index < frames; ++index) {
        const bool first = index == 0;
        const bool last = index + 1 == frames;
        frame[0] =
            static_cast<char>((last ? 0x80 : 0x00) | static_cast<int>(first ? Opcode::Binary : Opcode::Continuation));
        // The sequence number makes a lost or reordered fragment change the checksum.
        std::memcpy(plain.data(), &index, sizeof(index));
        const std::string maskedIndex = Masked(std::string_view(plain).substr(0, sizeof(index)));
        std::memcpy(frame.data() + headerSize, maskedIndex.data(), maskedIndex.size());
        checksum = Checksum(checksum, plain);
        client.Send(frame);
    }
    return checksum;
}

struct MalformedCase
{
    const char* Name;
    std::string Bytes;
    std::set<std::uint16_t> CloseCodes;  // the close status the server may answer with
};

std::vector<MalformedCase> MalformedCases()
{
    const std::string mark(kMalformedMark);
    const std::set<std::uint16_t> protocolError = {1002};
    return {
        {"unmasked frame", ClientFrame(0x81, mark, false), protocolError},
        {"reserved bit set", ClientFrame(0x80 | 0x40 | 0x01, mark), protocolError},
        {"reserved data opcode", ClientFrame(0x80 | 0x03, mark), protocolError},
        {"reserved control opcode", ClientFrame(0x80 | 0x0B, mark), protocolError},
        {"control frame over 125 bytes", ClientFrame(0x89, mark + std::string(126, 'p')), protocolError},
        {"fragmented control frame", ClientFrame(0x09, mark), protocolError},
        {"close with a one-byte payload", ClientFrame(0x88, "\x03"), protocolError},
        {"close with a reserved code", ClientFrame(0x88, CloseCode(1005) + mark), protocolError},
        {"close with a reason that is not UTF-8", ClientFrame(0x88, CloseCode(1000) + "\xc3\x28"), protocolError},
        {"length with the top bit set", ClientFrame(0x82, mark, true, std::uint64_t{1} << 63), {1002, 1009}},
        {"text that is not UTF-8", ClientFrame(0x81, mark + "\xc3\x28"), {1007}},
        {"text cut inside a character", ClientFrame(0x01, mark + "\xe2\x82") + ClientFrame(0x80, "\x28"), {1007}},
        {"continuation without a message", ClientFrame(0x80, mark), protocolError},
        {"new message inside a fragmented one", ClientFrame(0x02, mark) + ClientFrame(0x82, mark), protocolError},
    };
}

class WebSocketServiceLoadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        test::EnsureApplication();
        // One-time allocations of the certificate and of OpenSSL's client side
        // happen before the resource baseline is taken, and so do the
        // service's process-wide ones (OpenSSL's server side, the context its
        // sessions share): one session is served and ended first.
        m_clientHello = ClientHello();
        StartServer();
        WhileServing([&] {
            const auto session = OpenSession(m_port);
            session->SendText("warm-up");
            session->ReadFrame();
        });
        ASSERT_TRUE(m_server->Stop());
        m_server.reset();
    }

    // The thousand sessions come from one site, and the stalled handshakes
    // must outlast the crowd's opening: limits far above the scenario.
    static ServiceLimits CrowdLimits()
    {
        ServiceLimits limits;
        limits.MaxSessions = 4 * kCrowdSize;
        limits.MaxSessionsPerSite = 4 * kCrowdSize;
        limits.MessageMemoryBytes = 2 * kJobBytes;
        limits.RequestTime = std::chrono::duration_cast<std::chrono::milliseconds>(kScenarioPatience);
        return limits;
    }

    void StartServer(ServiceLimits limits = CrowdLimits())
    {
        m_port = test::FreePort();
        ServiceHandlers handlers;
        handlers.Limits = limits;
        handlers.IsOriginBlocked = [](std::string_view) {
            return false;
        };
        // The handlers run on the main thread, which owns everything they touch.
        m_mainThread = std::make_unique<test::MainThreadHandlers>();
        handlers.TextRequest = m_mainThread->Text([this](std::string_view text, const std::string&) {
            if (text.find(kMalformedMark) != std::string_view::npos) {
                ++m_malformedHandled;
            }
            if (text == "block") {
                BlockUntilTheLeaverIsGone();
            }
            return "reply:" + std::string(text);
        });
        handlers.BinaryRequest =
            m_mainThread->Binary([this](std::string_view bytes, const std::string&, std::uint64_t, std::uint64_t) {
                if (bytes.find(kMalformedMark) != std::string_view::npos) {
                    ++m_malformedHandled;
                }
                m_jobSizes.push_back(bytes.size());
                m_jobChecksums.push_back(Checksum(kChecksumSeed, bytes));
                return std::vector<std::string>();
            });
        m_server = std::make_unique<WebSocketService>(std::move(handlers), m_port);
        m_server->Start(test::StoreWith(test::SharedLocalhostTestCertificate()));
        ASSERT_TRUE(ServeUntil([&] { return m_server->Status() == ServiceStatus::Listening; }));
    }

    // Holds the main thread without running events, as a long print job does,
    // until the leaving client has gone with its message still queued.
    // A new page still gets its text answered.
    void ExpectStillAnswers()
    {
        WhileServing([&] {
            const auto client = OpenSession(m_port);
            client->SendText("still there");
            EXPECT_EQ(client->ReadFrame().Payload, "reply:still there");
        });
    }

    void BlockUntilTheLeaverIsGone()
    {
        m_blocking = true;
        const auto deadline = std::chrono::steady_clock::now() + kReplyPatience / 2;
        while (!m_leaverGone && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        m_sawLeaverGo = m_leaverGone.load();
    }

    // One client blocks the main thread in its handler; another sends a
    // message, which must wait, and leaves.
    void LeaveWhileTheMessageWaits()
    {
        const auto holder = OpenSession(m_port);
        auto leaver = OpenSession(m_port);
        holder->SendText("block");
        const auto deadline = std::chrono::steady_clock::now() + kReplyPatience;
        while (!m_blocking && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE(m_blocking) << "the blocking handler never ran";
        leaver->SendText("left behind");
        // Time for its session to read the message and queue the hand-off.
        std::this_thread::sleep_for(500ms);
        leaver.reset();
        m_leaverGone = true;
        EXPECT_EQ(holder->ReadFrame().Payload, "reply:block");
    }

    void SendMalformedFrames()
    {
        for (const MalformedCase& tested : MalformedCases()) {
            SCOPED_TRACE(tested.Name);
            const auto client = OpenSession(m_port);
            client->Send(tested.Bytes);
            const Frame answer = client->ReadFrame();
            EXPECT_EQ(answer.Code, Opcode::Close);
            EXPECT_TRUE(tested.CloseCodes.count(CloseCodeOf(answer)) == 1) << CloseCodeOf(answer);
            EXPECT_TRUE(client->WaitUntilClosedByServer());
        }
    }

    // Returns the job's checksum as sent.
    std::uint64_t SendTheJob()
    {
        const auto client = OpenSession(m_port);
        const std::uint64_t checksum = SendJob(*client);
        // Handled in order: once the fence is answered, the job has been handed over.
        client->SendText("after the job");
        EXPECT_EQ(client->ReadFrame().Payload, "reply:after the job");
        return checksum;
    }

    // Asks the crowd round-robin while the other clients are at work, and
    // every crowd member at least once.
    void KeepAsking(const std::vector<std::unique_ptr<WebSocketTestClient>>& crowd,
                    const std::atomic<int>& othersRunning)
    {
        const auto deadline = std::chrono::steady_clock::now() + kScenarioPatience;
        std::size_t asked = 0;
        for (; asked < kMaxSteadyRequests; ++asked) {
            if (othersRunning == 0 && asked >= crowd.size()) {
                break;
            }
            ASSERT_LT(std::chrono::steady_clock::now(), deadline);
            WebSocketTestClient& client = *crowd[asked % crowd.size()];
            const std::string text = "update " + std::to_string(asked);
            client.SendText(text);
            // Throws when no answer comes within kReplyPatience.
            ASSERT_EQ(client.ReadFrame().Payload, "reply:" + text);
            std::this_thread::sleep_for(kSteadyPause);
        }
        EXPECT_GE(asked, crowd.size());
    }

    std::string m_clientHello;
    std::uint16_t m_port = 0;
    std::unique_ptr<WebSocketService> m_server;
    // After the service, so that it is shut down first when the test ends.
    std::unique_ptr<test::MainThreadHandlers> m_mainThread;
    int m_malformedHandled = 0;
    std::vector<std::size_t> m_jobSizes;
    std::vector<std::uint64_t> m_jobChecksums;
    std::atomic<bool> m_blocking = false;
    std::atomic<bool> m_leaverGone = false;
    bool m_sawLeaverGo = false;
};

TEST_F(WebSocketServiceLoadTest, ServesAThousandSessionsAlongsideHostileClientsAndLeavesNothingBehind)
{
    struct HalfOpenKind
    {
        const char* Name;
        std::size_t Bytes;  // how much of the ClientHello record is sent
    };
    const std::vector<HalfOpenKind> halfOpenKinds = {
        {"nothing", 0}, {"the record header", 5}, {"half the ClientHello", m_clientHello.size() / 2}};
    const std::size_t connections = kCrowdSize + halfOpenKinds.size() * kHalfOpenPerKind + kSpareConnections;
    const DescriptorLimit limit(connections * kDescriptorsPerConnection + kSpareDescriptors);
    if (!limit.Enough()) {
        GTEST_SKIP() << "needs " << connections * kDescriptorsPerConnection + kSpareDescriptors
                     << " open descriptors, the hard limit is " << limit.Hard();
    }
    // A thread per session; the limit binds everyone but root.
    rlimit processes{};
    ::getrlimit(RLIMIT_NPROC, &processes);
    if (::geteuid() != 0 && processes.rlim_cur != RLIM_INFINITY && processes.rlim_cur < connections) {
        GTEST_SKIP() << "needs " << connections << " threads, the process limit is " << processes.rlim_cur;
    }
    const std::size_t baselineDescriptors = OpenDescriptors();
    const std::size_t baselineThreads = RunningThreads();

    StartServer();
    std::vector<FileDescriptor> halfOpen;
    for (const HalfOpenKind& kind : halfOpenKinds) {
        for (std::size_t i = 0; i < kHalfOpenPerKind; ++i) {
            halfOpen.push_back(ConnectPlain(m_port));
            ASSERT_TRUE(WriteAll(halfOpen.back().Get(), std::string_view(m_clientHello).substr(0, kind.Bytes)))
                << kind.Name;
        }
    }
    ASSERT_TRUE(ServeUntil([&] { return m_server->SessionCount() == halfOpen.size(); }));

    std::vector<std::unique_ptr<WebSocketTestClient>> crowd;
    WhileServing(
        [&] {
            std::vector<std::future<std::vector<std::unique_ptr<WebSocketTestClient>>>> openers;
            for (std::size_t opener = 0; opener < kCrowdOpeners; ++opener) {
                openers.push_back(std::async(std::launch::async, [&] {
                    std::vector<std::unique_ptr<WebSocketTestClient>> opened;
                    for (std::size_t i = 0; i < kCrowdSize / kCrowdOpeners; ++i) {
                        opened.push_back(OpenSession(m_port));
                    }
                    return opened;
                }));
            }
            for (auto& opener : openers) {
                for (auto& client : opener.get()) {
                    crowd.push_back(std::move(client));
                }
            }
        },
        kScenarioPatience);
    ASSERT_EQ(crowd.size(), kCrowdSize);
    EXPECT_EQ(m_server->SessionCount(), kCrowdSize + halfOpen.size());

    std::uint64_t sentChecksum = 0;
    WhileServing(
        [&] {
            std::atomic<int> othersRunning = 3;
            // Each ends by itself: every wait in them is bounded by the clients' patience.
            auto others = [&](auto work) {
                return std::async(std::launch::async, [&othersRunning, work] {
                    struct Done
                    {
                        std::atomic<int>& Running;
                        ~Done() { --Running; }
                    } done{othersRunning};
                    work();
                });
            };
            auto job = others([&] { sentChecksum = SendTheJob(); });
            auto malformed = others([&] { SendMalformedFrames(); });
            auto leaver = others([&] { LeaveWhileTheMessageWaits(); });
            KeepAsking(crowd, othersRunning);
            job.get();
            malformed.get();
            leaver.get();
        },
        kScenarioPatience);

    EXPECT_EQ(m_malformedHandled, 0);
    EXPECT_TRUE(m_sawLeaverGo);
    EXPECT_EQ(m_jobSizes, std::vector<std::size_t>{kJobBytes});
    EXPECT_EQ(m_jobChecksums, std::vector<std::uint64_t>{sentChecksum});

    // Every session whose client has gone ends by itself; only the stalled
    // handshakes may still hold one.
    crowd.clear();
    EXPECT_TRUE(ServeUntil([&] { return m_server->SessionCount() <= halfOpen.size(); }, kCleanUpPatience))
        << m_server->SessionCount() << " sessions left";

    EXPECT_TRUE(m_server->Stop());
    EXPECT_EQ(m_server->SessionCount(), 0U);
    for (const FileDescriptor& stalled : halfOpen) {
        EXPECT_TRUE(ClosedByServer(stalled, std::chrono::duration_cast<std::chrono::seconds>(kReplyPatience)));
    }
    halfOpen.clear();
    m_server.reset();

    EXPECT_TRUE(
        ServeUntil([&] { return OpenDescriptors() <= baselineDescriptors && RunningThreads() <= baselineThreads; },
                   kCleanUpPatience))
        << "descriptors " << OpenDescriptors() << " (before " << baselineDescriptors << "), threads "
        << RunningThreads() << " (before " << baselineThreads << ")\n"
        << DescribeDescriptors();
}

// The attack: a session kept up to 1 MiB of the message budget after its
// message, so 67 idle pages under a 64 MiB budget made an allowed site's
// 300 KB job close with 1009. Now 1,024 pages that each sent a 300 KB message
// and then wait leave the budget whole: a new page's 60 MiB job and another
// 300 KB message of a waiting page still get through.
TEST_F(WebSocketServiceLoadTest, IdleSessionsHoldNoneOfTheMessageMemory)
{
    constexpr std::size_t kIdleSessions = 1024;
    constexpr std::size_t kOpeners = 4;
    constexpr std::size_t kLimitBytes = std::size_t{64} * 1024 * 1024;
    constexpr std::size_t kEarlierBytes = std::size_t{300} * 1000;
    constexpr std::size_t kLargeJobBytes = std::size_t{60} * 1024 * 1024;
    static_assert(kIdleSessions % kOpeners == 0);
    const DescriptorLimit limit((kIdleSessions + kSpareConnections) * kDescriptorsPerConnection + kSpareDescriptors);
    if (!limit.Enough()) {
        GTEST_SKIP() << "the hard limit of open descriptors is " << limit.Hard();
    }
    rlimit processes{};
    ::getrlimit(RLIMIT_NPROC, &processes);
    if (::geteuid() != 0 && processes.rlim_cur != RLIM_INFINITY && processes.rlim_cur < 2 * kIdleSessions) {
        GTEST_SKIP() << "the process limit is " << processes.rlim_cur;
    }
    ServiceLimits limits = CrowdLimits();
    limits.MessageMemoryBytes = kLimitBytes;
    StartServer(limits);
    testing::internal::CaptureStderr();

    const std::string earlier(kEarlierBytes, 'i');
    // Sends a message and waits until it has been handled.
    const auto sendAndWait = [&](WebSocketTestClient& client) {
        client.SendBinary(earlier);
        client.SendText("fence");
        return client.ReadFrame().Payload == "reply:fence";
    };
    std::vector<std::unique_ptr<WebSocketTestClient>> idle;
    std::atomic<std::size_t> handled = 0;
    WhileServing(
        [&] {
            std::vector<std::future<std::vector<std::unique_ptr<WebSocketTestClient>>>> openers;
            for (std::size_t opener = 0; opener < kOpeners; ++opener) {
                openers.push_back(std::async(std::launch::async, [&] {
                    std::vector<std::unique_ptr<WebSocketTestClient>> opened;
                    for (std::size_t i = 0; i < kIdleSessions / kOpeners; ++i) {
                        opened.push_back(OpenSession(m_port));
                        if (sendAndWait(*opened.back())) {
                            ++handled;
                        }
                    }
                    return opened;
                }));
            }
            for (auto& opener : openers) {
                for (auto& client : opener.get()) {
                    idle.push_back(std::move(client));
                }
            }
        },
        kScenarioPatience);
    ASSERT_EQ(idle.size(), kIdleSessions);
    EXPECT_EQ(handled, kIdleSessions);

    std::uint64_t sentChecksum = 0;
    bool largeJobHandled = false;
    bool idleAgainHandled = false;
    WhileServing(
        [&] {
            const auto client = OpenSession(m_port);
            sentChecksum = SendJob(*client, kLargeJobBytes);
            client->SendText("after the job");
            largeJobHandled = client->ReadFrame().Payload == "reply:after the job";
            idleAgainHandled = sendAndWait(*idle[kIdleSessions / 2]);
        },
        kScenarioPatience);
    EXPECT_TRUE(largeJobHandled);
    EXPECT_TRUE(idleAgainHandled);
    ASSERT_EQ(m_jobSizes.size(), kIdleSessions + 2);
    EXPECT_EQ(m_jobSizes[kIdleSessions], kLargeJobBytes);
    EXPECT_EQ(m_jobChecksums[kIdleSessions], sentChecksum);

    idle.clear();
    EXPECT_TRUE(m_server->Stop());
    m_server.reset();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("would pass the memory limit"), std::string::npos) << log.substr(0, 2000);
}

// A figure of /proc/self/status, in KiB.
std::size_t StatusKiB(std::string_view field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field)) {
            return static_cast<std::size_t>(std::stoull(line.substr(field.size())));
        }
    }
    return 0;
}

// Starts the peak of resident memory (VmHWM) afresh from what is resident now.
void ResetPeakMemory()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Quit: what waits for the main thread is given up, then the service stops.
std::chrono::steady_clock::duration TimeToStop(WebSocketService& server, const test::MainThreadHandlers& mainThread)
{
    const auto start = std::chrono::steady_clock::now();
    mainThread.Shutdown();
    EXPECT_TRUE(server.Stop());
    return std::chrono::steady_clock::now() - start;
}

constexpr std::size_t kKiBPerMiB = 1024;

// Eight pages send a large message each while the main thread is busy (as
// with a message box open), so every message that arrives has to wait in
// memory. The service holds at most its limit; sessions whose message would
// pass it are closed with 1009, the others are handled once the main thread
// is free, and the service answers afterwards. Quit (Stop) ends quickly while
// the messages are held, too. Smaller than eight times 256 MiB under a
// gibibyte, for the same bound at a quarter of the traffic.
TEST_F(WebSocketServiceLoadTest, EightLargeMessagesAtOnceStayWithinTheMemoryLimit)
{
    constexpr std::size_t kClients = 8;
    constexpr std::size_t kMessageBytes = std::size_t{64} * 1024 * 1024;
    constexpr std::size_t kLimitBytes = std::size_t{256} * 1024 * 1024;
    constexpr std::size_t kSlackMiB = 200;
    enum class Outcome
    {
        Handled,
        ClosedForMemory,
        Other,
    };
    for (const bool stopWhileHeld : {false, true}) {
        SCOPED_TRACE(stopWhileHeld ? "stopped while the messages are held" : "served");
        ServiceLimits limits;
        limits.MessageMemoryBytes = kLimitBytes;
        StartServer(limits);
        m_jobSizes.clear();
        m_jobChecksums.clear();

        testing::internal::CaptureStderr();
        const std::size_t baselineKiB = StatusKiB("VmRSS:");
        ResetPeakMemory();
        std::atomic<std::size_t> sent = 0;
        std::vector<std::future<std::pair<Outcome, std::uint64_t>>> clients;
        for (std::size_t i = 0; i < kClients; ++i) {
            clients.push_back(std::async(std::launch::async, [&] {
                struct Count
                {
                    std::atomic<std::size_t>& Sent;
                    ~Count() { ++Sent; }
                };
                std::pair<Outcome, std::uint64_t> result{Outcome::Other, 0};
                try {
                    std::unique_ptr<WebSocketTestClient> client;
                    {
                        const Count done{sent};
                        client = OpenSession(m_port);
                        result.second = SendJob(*client, kMessageBytes);
                        client->SendText("after the job");
                    }
                    const Frame answer = client->ReadFrame();
                    if (answer.Code == Opcode::Text && answer.Payload == "reply:after the job") {
                        result.first = Outcome::Handled;
                    } else if (answer.Code == Opcode::Close && CloseCodeOf(answer) == 1009) {
                        result.first = Outcome::ClosedForMemory;
                    }
                } catch (const std::exception&) {
                    // Counted as Other.
                }
                return result;
            }));
        }
        // The main thread runs no events meanwhile: every message that came in
        // whole waits for it.
        test::WaitUntil([&] { return sent == kClients; }, kReplyPatience);
        ASSERT_EQ(sent, kClients);
        const std::size_t peakMiB = (StatusKiB("VmHWM:") - std::min(baselineKiB, StatusKiB("VmHWM:"))) / kKiBPerMiB;
        EXPECT_LE(peakMiB, kLimitBytes / 1024 / 1024 + kSlackMiB);

        if (stopWhileHeld) {
            EXPECT_LT(TimeToStop(*m_server, *m_mainThread), 2s);
        }
        std::map<Outcome, std::size_t> outcomes;
        std::vector<std::uint64_t> handledChecksums;
        ASSERT_TRUE(ServeUntil(
            [&] {
                return std::all_of(clients.begin(), clients.end(),
                                   [](auto& client) { return client.wait_for(0ms) == std::future_status::ready; });
            },
            kReplyPatience));
        for (auto& client : clients) {
            const auto [outcome, checksum] = client.get();
            ++outcomes[outcome];
            if (outcome == Outcome::Handled) {
                handledChecksums.push_back(checksum);
            }
        }
        if (!stopWhileHeld) {
            // At most four fit under the limit; every other one was closed.
            // Messages that grow in step may all find the budget full at the
            // same moment, so none at all may be handled: the bound holds and
            // the service goes on either way.
            EXPECT_LE(outcomes[Outcome::Handled], kLimitBytes / kMessageBytes);
            EXPECT_GE(outcomes[Outcome::ClosedForMemory], kClients - kLimitBytes / kMessageBytes);
            EXPECT_EQ(outcomes[Outcome::Handled] + outcomes[Outcome::ClosedForMemory], kClients);
            EXPECT_EQ(m_jobSizes, std::vector<std::size_t>(outcomes[Outcome::Handled], kMessageBytes));
            std::sort(handledChecksums.begin(), handledChecksums.end());
            std::sort(m_jobChecksums.begin(), m_jobChecksums.end());
            EXPECT_EQ(m_jobChecksums, handledChecksums);
            // And it still answers.
            ExpectStillAnswers();
            EXPECT_LT(TimeToStop(*m_server, *m_mainThread), 2s);
        }
        m_server.reset();
        const std::string log = testing::internal::GetCapturedStderr();
        if (!stopWhileHeld) {
            std::size_t lines = 0;
            for (std::size_t at = log.find("its message would pass the memory limit of 256 MiB");
                 at != std::string::npos; at = log.find("its message would pass", at + 1)) {
                ++lines;
            }
            EXPECT_EQ(lines, outcomes[Outcome::ClosedForMemory]) << log;
        }
    }
}

// Connections that never start TLS: the service holds at most its cap of
// session threads, closes the rest right after accept, cuts the stalled ones
// at the request's time and then serves again; Quit ends quickly while it is
// full. Once with a small cap and a short time, once with the program's own.
TEST_F(WebSocketServiceLoadTest, FiveThousandConnectionsThatNeverStartTlsLeaveAtMostTheCapOfSessionThreads)
{
    constexpr std::size_t kConnections = 5000;
    constexpr std::size_t kSampledEvery = 50;
    struct Case
    {
        const char* Name;
        std::size_t Cap;
        std::chrono::milliseconds RequestTime;
        bool StopWhileFull;
    };
    const std::vector<Case> cases = {
        {"a small cap", 100, 1000ms, false},
        {"the program's own", service::kMaxSessions, service::kRequestTimeLimit, true},
    };
    const DescriptorLimit limit(kConnections + service::kMaxSessions * kDescriptorsPerConnection + kSpareDescriptors);
    if (!limit.Enough()) {
        GTEST_SKIP() << "the hard limit of open descriptors is " << limit.Hard();
    }
    rlimit processes{};
    ::getrlimit(RLIMIT_NPROC, &processes);
    if (::geteuid() != 0 && processes.rlim_cur != RLIM_INFINITY && processes.rlim_cur < 2 * service::kMaxSessions) {
        GTEST_SKIP() << "the process limit is " << processes.rlim_cur;
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ServiceLimits limits;
        limits.MaxSessions = c.Cap;
        limits.RequestTime = c.RequestTime;
        StartServer(limits);
        testing::internal::CaptureStderr();
        const std::size_t baselineThreads = RunningThreads();

        std::vector<FileDescriptor> connections;
        std::size_t mostThreads = 0;
        std::size_t mostSessions = 0;
        for (std::size_t i = 0; i < kConnections; ++i) {
            connections.push_back(ConnectPlain(m_port));
            if (i % kSampledEvery == 0) {
                mostThreads = std::max(mostThreads, RunningThreads());
                mostSessions = std::max(mostSessions, m_server->SessionCount());
            }
        }
        mostThreads = std::max(mostThreads, RunningThreads());
        mostSessions = std::max(mostSessions, m_server->SessionCount());
        EXPECT_LE(mostThreads, baselineThreads + c.Cap);
        EXPECT_LE(mostSessions, c.Cap);
        EXPECT_GT(mostSessions, 0U);

        if (c.StopWhileFull) {
            // The client can be done before the listener has taken the
            // connections past the cap. One more, queued behind all of them:
            // once it is closed, the listener has dealt with every one.
            const FileDescriptor last = ConnectPlain(m_port);
            EXPECT_TRUE(ClosedByServer(last, 30s));
            EXPECT_LT(TimeToStop(*m_server, *m_mainThread), 2s);
        } else {
            // The stalled connections are cut at their time; then pages are served again.
            EXPECT_TRUE(ServeUntil([&] { return m_server->SessionCount() == 0; }, c.RequestTime + 10s))
                << m_server->SessionCount();
            ExpectStillAnswers();
            EXPECT_LT(TimeToStop(*m_server, *m_mainThread), 2s);
        }
        m_server.reset();
        connections.clear();
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("listener closed a connection: " + std::to_string(c.Cap) + " sessions are open"),
                  std::string::npos);
    }
}
}  // namespace
}  // namespace pellora
