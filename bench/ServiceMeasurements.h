#pragma once

#include <QEventLoop>
#include <QMetaObject>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "bench/BenchConstants.h"

namespace pellora
{
struct CertificateWithKey;
namespace test
{
class WebSocketTestClient;
}
}  // namespace pellora

namespace pellora::bench
{
class BenchReport;

// Runs the client work on its own thread while this (the main) thread serves
// the service's hand-offs in a real event loop, which sleeps until a hand-off
// comes and so takes no processor time from the service's threads.
template <typename Work> auto WhileServing(Work work)
{
    QEventLoop loop;
    auto result = std::async(std::launch::async, [&] {
        struct QuitLoop
        {
            QEventLoop& Loop;
            ~QuitLoop() { QMetaObject::invokeMethod(&Loop, &QEventLoop::quit, Qt::QueuedConnection); }
        } quit{loop};
        return work();
    });
    loop.exec();
    return result.get();
}

// A session to 127.0.0.1:port, upgraded with the origin given (by default the
// page every session claims to come from); throws when it is refused.
std::unique_ptr<test::WebSocketTestClient> OpenSession(std::uint16_t port,
                                                       std::string_view originHeader = kOriginHeader);

// Median and p99 rows of round trips beside the baseline's, with their goals.
void AddRoundTripFigures(BenchReport& report, const std::string& name, const std::vector<double>& ours,
                         const std::vector<double>& baseline, std::string_view note = {});

// What one server gave over all rounds.
struct ServiceSamples
{
    std::vector<double> RoundTripMicroseconds;
    std::vector<double> IntakeMiBPerSecond;
    double PeakGrowthMiB = 0;  // the largest rise of peak memory while one large message came in
    std::vector<double> SessionRoundTripMilliseconds;
};

// The secure WebSocket service in this process (its handlers answer every
// text as the program's router answers "update" and take binary messages
// without looking at them) next to the bare Beast server, over loopback.
struct ServiceComparison
{
    ServiceSamples Ours;
    ServiceSamples Baseline;
};

ServiceComparison CompareWithBareServer(const CertificateWithKey& certificate);

struct RoundTripComparison
{
    std::vector<double> OursMicroseconds;
    std::vector<double> BaselineMicroseconds;
};

// Text round trips ("update" and its answer) over an open session to each of
// two servers, in short alternating blocks, with the client on a processor of
// its own and the servers' threads (this process's and those of
// `serverProcesses`) on another.
RoundTripComparison CompareRoundTrips(test::WebSocketTestClient& ours, test::WebSocketTestClient& baseline,
                                      const std::vector<pid_t>& serverProcesses);

// Opens `sessions` sessions to 127.0.0.1:port at once; then each sends the
// update request in turn, for `rounds` rounds, and the round-trip times are
// returned. `whileOpen` runs once all sessions are open and have been used.
std::vector<double> SessionRoundTrips(std::uint16_t port, int sessions, int rounds,
                                      const std::function<void()>& whileOpen = {});
}  // namespace pellora::bench
