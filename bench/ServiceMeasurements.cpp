/*
 * Measures the WebSocket service beside a bare server, both running in this process, and provides
 * the client-side helpers that the program's own measurements use too. CompareWithBareServer
 * starts both servers, then takes text round trips, rounds of large binary messages and many
 * sessions at once, with the same client code against either port. The client parts run through
 * WhileServing, and Append merges the samples of the large-message rounds. AddRoundTripFigures
 * turns raw round trip samples into report rows with their goals.
 */
#include "bench/ServiceMeasurements.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench/BareEchoServer.h"
#include "bench/BenchConstants.h"
#include "bench/BenchReport.h"
#include "bench/ProcessFigures.h"
#include "bench/ProcessorSplit.h"
#include "bench/Statistics.h"
#include "desktop/router/RouterMessages.h"
#include "desktop/service/TlsContext.h"
#include "desktop/service/WebSocketService.h"
#include "tests/support/FreePort.h"
#include "tests/support/LocalhostTestCertificate.h"
#include "tests/support/WebSocketTestClient.h"

namespace pellora::bench
{
namespace
{
using test::Opcode;
using test::WebSocketTestClient;

// Sends the message in frames of the size Chromium uses.
void SendInBrowserFrames(WebSocketTestClient& client, std::string_view message)
{
    // The WebSocket protocol wants the message type on the first frame and continuation on those
    // after it, with the final flag on the last. In frames of 131,000 bytes a message of 300,000
    // goes out as 131,000, 131,000 and 38,000, the last one flagged. An empty message sends no
    // frame.
    Opcode code = Opcode::Binary;
    for (std::size_t offset = 0; offset < message.size(); offset += kBrowserFrameBytes) {
        const std::string_view frame = message.substr(offset, kBrowserFrameBytes);
        client.SendFrame(code, frame, offset + frame.size() == message.size());
        code = Opcode::Continuation;
    }
}

// One request is under way at a time: a sample runs from the send until one answer frame is read.
// Samples are added to those already there, so blocks can be gathered in one vector.
void AddRoundTrips(std::vector<double>& samples, WebSocketTestClient& client)
{
    for (int i = 0; i < kRoundTripsPerBlock; ++i) {
        const auto start = Clock::now();
        client.SendText(kUpdateRequest);
        client.ReadFrame();
        samples.push_back(MicrosecondsSince(start));
    }
}

// The client side of one round of large messages; the same for both servers.
ServiceSamples MeasureRound(std::uint16_t port, const std::string& largeMessage)
{
    const auto client = OpenSession(port);
    ServiceSamples samples;
    for (int i = 0; i < kLargeMessagesPerRound; ++i) {
        // Reset before each message, so that the peak read afterwards belongs to this message and
        // not to a higher one earlier in the process.
        ResetPeakMemory(::getpid());
        const double before = ReadMemory(::getpid()).ResidentMiB;
        const auto start = Clock::now();
        SendInBrowserFrames(*client, largeMessage);
        // The binary message brings no answer of its own, so a text follows it on the same
        // connection and reading that text's answer stops the clock.
        client->SendText(kFence);
        client->ReadFrame();
        const double seconds = MicrosecondsSince(start) / 1e6;
        samples.IntakeMiBPerSecond.push_back(static_cast<double>(largeMessage.size()) / (1024.0 * 1024.0) / seconds);
        // Keeps the largest growth of the round: 80 MiB resident before and a peak of 150 MiB
        // count as 70.
        samples.PeakGrowthMiB = std::max(samples.PeakGrowthMiB, ReadMemory(::getpid()).PeakMiB - before);
    }
    return samples;
}

// Our service with the router's answer to every text and binary messages
// taken and dropped.
class Service
{
public:
    explicit Service(const CertificateWithKey& certificate) : m_server(Handlers(), test::FreePort())
    {
        m_server.Start(test::StoreWith(certificate));
        const auto deadline = Clock::now() + kStartLimit;
        while (m_server.Status() != ServiceStatus::Listening) {
            if (Clock::now() > deadline || !m_server.IsRunning()) {
                throw std::runtime_error("the service did not start listening");
            }
            // Keeps work queued for this thread moving while it waits. The call returns when no
            // events are left, so the sleep below is what keeps the loop from spinning.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            std::this_thread::sleep_for(kConnectPollPause);
        }
    }

    [[nodiscard]] std::uint16_t Port() const { return m_server.Port(); }

private:
    // Every site may print.
    static ServiceHandlers Handlers()
    {
        ServiceHandlers handlers;
        // On the sessions' threads, as the program answers texts and jobs.
        handlers.TextRequest = [](std::string_view, const std::string&) {
            return std::string(router::kDefaultReply);
        };
        handlers.BinaryRequest = [](std::string_view, const std::string&, std::uint64_t, std::uint64_t) {
            return std::vector<std::string>();
        };
        return handlers;
    }

    WebSocketService m_server;
};

// Samples are joined, but the memory growth is a maximum over rounds, not a sum. Session times are
// left out: MeasureRound takes none, and CompareWithBareServer assigns them whole at its end.
void Append(ServiceSamples& all, const ServiceSamples& round)
{
    all.RoundTripMicroseconds.insert(all.RoundTripMicroseconds.end(), round.RoundTripMicroseconds.begin(),
                                     round.RoundTripMicroseconds.end());
    all.IntakeMiBPerSecond.insert(all.IntakeMiBPerSecond.end(), round.IntakeMiBPerSecond.begin(),
                                  round.IntakeMiBPerSecond.end());
    all.PeakGrowthMiB = std::max(all.PeakGrowthMiB, round.PeakGrowthMiB);
}
}  // namespace

ServiceComparison CompareWithBareServer(const CertificateWithKey& certificate)
{
    const Service service(certificate);
    // Declared before the bare server, which gets a raw pointer to it: locals are destroyed in
    // reverse order, so the context outlives the server.
    const openssl::SslCtxPtr bareContext = CreateServerTlsContext(test::StoreWith(certificate));
    const BareEchoServer bare(bareContext.get());
    const std::string largeMessage(kLargeMessageBytes, 'j');

    ServiceComparison comparison;
    WhileServing([&] {
        const auto ours = OpenSession(service.Port());
        const auto baseline = OpenSession(bare.Port());
        // No process is named because both servers live in this one, whose other threads the split
        // covers anyway.
        RoundTripComparison trips = CompareRoundTrips(*ours, *baseline, {});
        comparison.Ours.RoundTripMicroseconds = std::move(trips.OursMicroseconds);
        comparison.Baseline.RoundTripMicroseconds = std::move(trips.BaselineMicroseconds);
        // The samples leave through the captured comparison; the value is there just to give
        // WhileServing a result.
        return 0;
    });
    // The two servers take turns within a round, so a machine that slows down over the run weighs
    // on both.
    for (int round = 0; round < kRounds; ++round) {
        Append(comparison.Ours, WhileServing([&] { return MeasureRound(service.Port(), largeMessage); }));
        Append(comparison.Baseline, WhileServing([&] { return MeasureRound(bare.Port(), largeMessage); }));
    }
    comparison.Ours.SessionRoundTripMilliseconds =
        WhileServing([&] { return SessionRoundTrips(service.Port(), kSessionCount, kSessionRounds); });
    comparison.Baseline.SessionRoundTripMilliseconds =
        WhileServing([&] { return SessionRoundTrips(bare.Port(), kSessionCount, kSessionRounds); });
    return comparison;
}

RoundTripComparison CompareRoundTrips(WebSocketTestClient& ours, WebSocketTestClient& baseline,
                                      const std::vector<pid_t>& serverProcesses)
{
    // Needs its name: an unnamed temporary would be destroyed at the end of the statement and undo
    // the split before the first block.
    const ProcessorSplit split(serverProcesses);
    RoundTripComparison comparison;
    for (int block = 0; block < kRoundTripBlocks; ++block) {
        AddRoundTrips(comparison.OursMicroseconds, ours);
        AddRoundTrips(comparison.BaselineMicroseconds, baseline);
    }
    return comparison;
}

std::unique_ptr<WebSocketTestClient> OpenSession(std::uint16_t port, std::string_view originHeader)
{
    auto client = std::make_unique<WebSocketTestClient>(port);
    // The text is a whole header line, name and colon included, not just the origin's value.
    if (!client->Upgrade({std::string(originHeader)})) {
        throw std::runtime_error("the upgrade was refused");
    }
    return client;
}

void AddRoundTripFigures(BenchReport& report, const std::string& name, const std::vector<double>& ours,
                         const std::vector<double>& baseline, std::string_view note)
{
    const double median = Median(ours);
    const double p99 = P99(ours);
    // The goal's wording is fixed text while the constant decides, so the two must be changed
    // together. At a ratio of 1.1, a baseline median of 100 us lets ours pass up to 110.
    report.Add({name + " (median)", "us", median, Median(baseline), "<= 1.1x baseline",
                median <= kRoundTripGoalRatio * Median(baseline), std::string(note)});
    report.Add({name + " (p99)", "us", p99, P99(baseline), "<= 1.3x baseline",
                p99 <= kRoundTripP99GoalRatio * P99(baseline), ""});
}

// Opens all sessions before the first is timed and holds them until it returns, so each round trip
// is taken with the full number connected. The sessions are asked one after another: 1,000
// sessions and 3 rounds give 3,000 samples.
std::vector<double> SessionRoundTrips(std::uint16_t port, int sessions, int rounds,
                                      const std::function<void()>& whileOpen)
{
    std::vector<std::unique_ptr<WebSocketTestClient>> clients;
    clients.reserve(static_cast<std::size_t>(sessions));
    for (int i = 0; i < sessions; ++i) {
        // One site may hold only a few dozen sessions: each comes from a page
        // of its own.
        clients.push_back(OpenSession(port, "Origin: http://page" + std::to_string(i) + ".shop.example:8080"));
    }
    std::vector<double> milliseconds;
    for (int round = 0; round < rounds; ++round) {
        for (const auto& client : clients) {
            const auto start = Clock::now();
            client->SendText(kUpdateRequest);
            client->ReadFrame();
            milliseconds.push_back(MicrosecondsSince(start) / 1000.0);
        }
    }
    // Called after the last round, when the sessions are still connected but have no request under
    // way, which is what idle figures need. An empty function is skipped, as calling one would
    // throw.
    if (whileOpen) {
        whileOpen();
    }
    return milliseconds;
}
}  // namespace pellora::bench
