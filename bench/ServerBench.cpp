// Measures the secure WebSocket service against a bare Boost.Beast TLS server
// on loopback: the median round trip of a small text message and the
// throughput of a 64 MiB binary message. A yardstick for changes, not a test.
//
//   server_bench [round trips per round] [large messages per round]

#include <QCoreApplication>
#include <QEventLoop>
#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <netinet/in.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include "bench/BareEchoServer.h"
#include "common/FileDescriptor.h"
#include "desktop/ServerThread.h"
#include "desktop/ServiceConstants.h"
#include "desktop/TlsContext.h"
#include "tests/support/LocalhostTestCertificate.h"
#include "tests/support/WebSocketTestClient.h"

namespace
{
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using pellora::test::WebSocketTestClient;

constexpr int kRounds = 3;
constexpr int kDefaultRoundTrips = 1000;
constexpr int kDefaultLargeMessages = 3;
constexpr std::size_t kSmallMessageBytes = 32;
constexpr std::size_t kLargeMessageBytes = std::size_t{64} * 1024 * 1024;
constexpr std::string_view kFence = "fence";
constexpr std::string_view kOrigin = "Origin: https://localhost:8443";

struct Samples
{
    std::vector<double> RoundTripMicroseconds;
    std::vector<double> ThroughputMiBPerSecond;

    void Add(const Samples& more)
    {
        RoundTripMicroseconds.insert(RoundTripMicroseconds.end(), more.RoundTripMicroseconds.begin(),
                                     more.RoundTripMicroseconds.end());
        ThroughputMiBPerSecond.insert(ThroughputMiBPerSecond.end(), more.ThroughputMiBPerSecond.begin(),
                                      more.ThroughputMiBPerSecond.end());
    }
};

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The client side of one round; the same for both servers. A large message is
// followed by a small text whose answer shows that the server has read the
// large one whole (neither server answers binary messages).
Samples Measure(std::uint16_t port, int roundTrips, int largeMessages)
{
    WebSocketTestClient client(port);
    if (!client.Upgrade({std::string(kOrigin)})) {
        throw std::runtime_error("the upgrade was refused");
    }
    Samples samples;
    const std::string small(kSmallMessageBytes, 'x');
    for (int i = 0; i < roundTrips; ++i) {
        const auto start = Clock::now();
        client.SendText(small);
        client.ReadFrame();
        samples.RoundTripMicroseconds.push_back(
            std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }

    const std::string large(kLargeMessageBytes, 'j');
    for (int i = 0; i < largeMessages; ++i) {
        const auto start = Clock::now();
        client.SendBinary(large);
        client.SendText(kFence);
        client.ReadFrame();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        samples.ThroughputMiBPerSecond.push_back(static_cast<double>(kLargeMessageBytes) / (1024.0 * 1024.0) / seconds);
    }
    return samples;
}

// Runs the client on its own thread while this (the main) thread serves the
// service's hand-offs.
Samples MeasureWhileServing(std::uint16_t port, int roundTrips, int largeMessages)
{
    // A real event loop, which sleeps until a hand-off comes, so that the main
    // thread takes no processor time from the service's threads.
    QEventLoop loop;
    auto result = std::async(std::launch::async, [=, &loop] {
        struct QuitLoop
        {
            QEventLoop& Loop;
            ~QuitLoop() { QMetaObject::invokeMethod(&Loop, &QEventLoop::quit, Qt::QueuedConnection); }
        } quit{loop};
        return Measure(port, roundTrips, largeMessages);
    });
    loop.exec();
    return result.get();
}

std::uint16_t FreePort()
{
    pellora::FileDescriptor probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    if (::bind(probe.Get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(probe.Get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        throw std::runtime_error("no free port");
    }
    return ntohs(address.sin_port);
}

pellora::CertificateStore StoreWith(const pellora::CertificateWithKey& certificate)
{
    X509_up_ref(certificate.Certificate.get());
    EVP_PKEY_up_ref(certificate.PrivateKey.get());
    pellora::CertificateStore store;
    store.Add({pellora::openssl::X509Ptr(certificate.Certificate.get()),
               pellora::openssl::EvpPkeyPtr(certificate.PrivateKey.get())});
    return store;
}

// Our service with handlers that do nothing but answer a text with itself.
class Service
{
public:
    explicit Service(const pellora::CertificateWithKey& certificate) : m_server(FreePort())
    {
        m_server.CertStorage = StoreWith(certificate);
        m_server.NetstatPath = "/nonexistent/netstat";  // the port is fresh; skip the netstat poll
        m_server.PermissionLookup = [](std::string_view) {
            return pellora::SitePermission::Allowed;
        };
        m_server.OnTextMessage = [](std::string_view text, const std::string&) {
            return std::string(text);
        };
        m_server.OnBinaryMessage = [](std::string_view, const std::string&) {
        };
        m_server.Start();
        const auto deadline = Clock::now() + 30s;
        while (m_server.Status() != pellora::service::kStatusListening) {
            if (Clock::now() > deadline || !m_server.IsRunning()) {
                throw std::runtime_error("the service did not start listening");
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            std::this_thread::sleep_for(5ms);
        }
    }

    [[nodiscard]] std::uint16_t Port() const { return m_server.Port(); }

private:
    pellora::THTTPSServerListeningThread m_server;
};

int PositiveArgument(int argc, char** argv, int index, int fallback)
{
    if (argc <= index) {
        return fallback;
    }
    const int value = std::atoi(argv[index]);
    return value > 0 ? value : fallback;
}
}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const int roundTrips = PositiveArgument(argc, argv, 1, kDefaultRoundTrips);
    const int largeMessages = PositiveArgument(argc, argv, 2, kDefaultLargeMessages);
    try {
        const pellora::CertificateWithKey certificate = pellora::test::MakeLocalhostTestCertificate();
        const Service service(certificate);
        const pellora::openssl::SslCtxPtr bareContext = pellora::CreateServerTlsContext(StoreWith(certificate));
        const pellora::bench::BareEchoServer bare(bareContext.get());

        // Alternating rounds, so that a change in the machine's load meets both.
        Samples serviceSamples;
        Samples bareSamples;
        for (int round = 0; round < kRounds; ++round) {
            serviceSamples.Add(MeasureWhileServing(service.Port(), roundTrips, largeMessages));
            bareSamples.Add(MeasureWhileServing(bare.Port(), roundTrips, largeMessages));
        }

        std::printf("TLS WebSocket over loopback, %d alternating rounds: median of %d round trips of a %zu-byte\n"
                    "text message, median of %d binary messages of 64 MiB (until the server has read it whole)\n\n",
                    kRounds, kRounds * roundTrips, kSmallMessageBytes, kRounds * largeMessages);
        std::printf("%-26s %20s %20s\n", "", "round trip (us)", "64 MiB (MiB/s)");
        std::printf("%-26s %20.1f %20.1f\n", "Pellora service", Median(serviceSamples.RoundTripMicroseconds),
                    Median(serviceSamples.ThroughputMiBPerSecond));
        std::printf("%-26s %20.1f %20.1f\n", "bare Beast TLS server", Median(bareSamples.RoundTripMicroseconds),
                    Median(bareSamples.ThroughputMiBPerSecond));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "server_bench: %s\n", error.what());
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
