#pragma once

#include <cstdint>
#include <functional>
#include <sys/types.h>
#include <vector>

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
