#include "desktop/service/WebSocketService.h"

#include <QCoreApplication>
#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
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
#include "tests/support/FreePort.h"
#include "tests/support/LocalhostTestCertificate.h"
#include "tests/support/QtApplication.h"
#include "tests/support/QtServe.h"
#include "tests/support/WebSocketTestClient.h"

// The service under load from one process: a thousand open sessions while
// other clients send broken frames, stall in the TLS handshake, leave while
// their message waits for the main thread, and send a gibibyte job.

namespace pellora
{
namespace
{
using namespace std::chrono_literals;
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
// Makes the port wait find the port free after its one poll.
constexpr std::string_view kMissingNetstat = "/nonexistent/netstat";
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

// A plain TCP connection to the service, for clients that never finish TLS.
FileDescriptor ConnectPlain(std::uint16_t port)
{
    FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!socket.IsValid() ||
        ::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        throw std::runtime_error("cannot connect");
    }
    return socket;
}

// True when the server ends the connection (FIN or reset) within the patience.
bool ClosedByServer(const FileDescriptor& socket, std::chrono::seconds patience)
{
    timeval timeout{};
    timeout.tv_sec = static_cast<time_t>(patience.count());
    ::setsockopt(socket.Get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    constexpr int kMaxReads = 64;
    std::array<char, 4096> sink{};
    for (int read = 0; read < kMaxReads; ++read) {
        const ssize_t got = ::recv(socket.Get(), sink.data(), sink.size(), 0);
        if (got == 0 || (got < 0 && errno == ECONNRESET)) {
            return true;
        }
        if (got < 0) {
            return false;
        }
    }
    return false;
}

// The first flight a real TLS client sends: the record carrying its ClientHello.
std::string ClientHello()
{
    openssl::SslCtxPtr context(SSL_CTX_new(TLS_client_method()));
    std::unique_ptr<SSL, openssl::Deleter<SSL_free>> ssl(SSL_new(context.get()));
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

// Sends a job of kJobBytes as one binary message in kJobFrameBytes fragments,
// all built in one reused buffer: the pattern is masked once and only each
// fragment's leading sequence number changes. Returns the job's checksum.
std::uint64_t SendJob(WebSocketTestClient& client)
{
    std::string plain(kJobFrameBytes, '\0');
    for (std::size_t i = 0; i < plain.size(); ++i) {
        plain[i] = static_cast<char>((i * 7 + i / 4096) % 251);
    }
    std::string frame = ClientFrame(0, {}, true, kJobFrameBytes);
    const std::size_t headerSize = frame.size();
    frame += Masked(plain);
    std::uint64_t checksum = kChecksumSeed;
    constexpr std::size_t kFrames = kJobBytes / kJobFrameBytes;
    for (std::size_t index = 0; index < kFrames; ++index) {
        const bool first = index == 0;
        const bool last = index + 1 == kFrames;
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

    void StartServer()
    {
        m_port = test::FreePort();
        ServiceHandlers handlers;
        handlers.IsOriginBlocked = [](std::string_view) {
            return false;
        };
        // The handlers run on the main thread, which owns everything they touch.
        handlers.TextMessage = [this](std::string_view text, const std::string&) {
            if (text.find(kMalformedMark) != std::string_view::npos) {
                ++m_malformedHandled;
            }
            if (text == "block") {
                BlockUntilTheLeaverIsGone();
            }
            return "reply:" + std::string(text);
        };
        handlers.BinaryMessage = [this](std::string_view bytes, const std::string&, std::uint64_t, std::uint64_t) {
            if (bytes.find(kMalformedMark) != std::string_view::npos) {
                ++m_malformedHandled;
            }
            m_jobSizes.push_back(bytes.size());
            m_jobChecksums.push_back(Checksum(kChecksumSeed, bytes));
            return std::vector<std::string>();
        };
        m_server = std::make_unique<WebSocketService>(std::move(handlers), m_port, kMissingNetstat);
        m_server->Start(test::StoreWith(test::SharedLocalhostTestCertificate()));
        ASSERT_TRUE(ServeUntil([&] { return m_server->Status() == ServiceStatus::Listening; }));
    }

    // Holds the main thread without running events, as a long print job does,
    // until the leaving client has gone with its message still queued.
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
}  // namespace
}  // namespace pellora
