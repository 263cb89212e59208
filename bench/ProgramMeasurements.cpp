#include "bench/ProgramMeasurements.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include "bench/BareEchoServer.h"
#include "bench/BenchConstants.h"
#include "bench/BenchReport.h"
#include "bench/LaneMeasurements.h"
#include "bench/PrintingMeasurements.h"
#include "bench/ProcessFigures.h"
#include "bench/ProgramUnderTest.h"
#include "bench/ServiceMeasurements.h"
#include "bench/Statistics.h"
#include "common/FileDescriptor.h"
#include "common/SettingsStore.h"
#include "desktop/service/ServiceConstants.h"
#include "desktop/service/TlsContext.h"
#include "tests/support/CaptureListener.h"
#include "tests/support/JobMessageBuilder.h"
#include "tests/support/LocalhostTestCertificate.h"
#include "tests/support/PrivateCupsd.h"
#include "tests/support/SocketTable.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/WebSocketTestClient.h"

namespace pellora::bench
{
namespace
{
constexpr std::uint8_t kNetworkPrinter = 4;

// What a printer's own driver would do: one connection, the bytes, the end.
void WriteStraightToPrinter(std::uint16_t port, const std::string& bytes)
{
    const FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        !WriteAll(socket.Get(), bytes)) {
        throw std::runtime_error("cannot write to the capture printer");
    }
}

// Returns the start-up times, each with nothing on the port.
std::vector<double> MeasureStartUp(ProgramUnderTest& program, BenchReport& report)
{
    std::printf("making the vault on the first start...\n");
    program.Start(kFirstStartLimit);
    std::vector<double> milliseconds;
    milliseconds.reserve(kStartUps);
    for (int i = 0; i < kStartUps; ++i) {
        milliseconds.push_back(program.Start(kStartLimit).count());
    }
    std::this_thread::sleep_for(kSettleTime);
    const double idle = ReadMemory(program.Pid()).ResidentMiB;

    const double startUp = Median(milliseconds);
    report.Add({"start-up to listening, existing vault (median)", "ms", startUp, std::nullopt, "<= 1300 ms",
                startUp <= kStartUpGoalMs, ""});
    report.Add(
        {"idle memory after start-up (RSS)", "MiB", idle, std::nullopt, "<= 40 MiB", idle <= kIdleMemoryGoalMiB, ""});
    return milliseconds;
}

// A restart after the program ended while pages were connected: its end of
// each connection waits out its time (TIME_WAIT, about a minute) on the port,
// which must not hold up the next start. Each start follows an end with
// kTimeWaitPages pages connected; those of the rounds before still wait too.
// Beside the starts with nothing on the port.
void MeasureRestartBesideTimeWait(ProgramUnderTest& program, BenchReport& report,
                                  const std::vector<double>& plainStarts)
{
    std::vector<double> milliseconds;
    milliseconds.reserve(kStartUps);
    std::size_t fewest = 0;
    std::size_t most = 0;
    for (int i = 0; i < kStartUps; ++i) {
        const std::size_t before = test::CountSockets(service::kPort, test::TcpState::TimeWait);
        {
            std::vector<std::unique_ptr<test::WebSocketTestClient>> pages;
            pages.reserve(kTimeWaitPages);
            for (int page = 0; page < kTimeWaitPages; ++page) {
                pages.push_back(OpenSession(service::kPort));
            }
            // The program's end closes its side of each connection first; the
            // pages then close theirs without reading: the TLS client would
            // answer the abrupt end with an alert, and a byte that comes after
            // the end resets the program's side instead of leaving it waiting.
            program.Stop();
        }
        const auto waiting = [&] {
            return test::CountSockets(service::kPort, test::TcpState::TimeWait);
        };
        if (!test::WaitUntil([&] { return waiting() >= before + kTimeWaitPages; }, kTimeWaitLimit)) {
            throw std::runtime_error("the program's connections did not reach TIME_WAIT");
        }
        const std::size_t count = waiting();
        fewest = i == 0 ? count : std::min(fewest, count);
        most = std::max(most, count);
        milliseconds.push_back(program.Start(kStartLimit).count());
    }
    const double median = Median(milliseconds);
    report.Add({"start-up to listening, 50 TIME_WAIT connections on the port (median)", "ms", median,
                Median(plainStarts), "<= 1200 ms", median <= kRestartGoalMs,
                "baseline: start with none; ended with 50 pages connected before each start, " +
                    std::to_string(fewest) + " to " + std::to_string(most) + " in TIME_WAIT"});
}

void MeasureRawJob(const ProgramUnderTest& program, BenchReport& report)
{
    test::WriteFile(program.SettingsDirectory() / "white_list", std::string(kSiteKey) + "\n");
    test::CaptureListener printer;
    // The capture printer's port is one of the system's choosing: make it a
    // printer port.
    SettingsStore::LoadSettings(program.SettingsDirectory())
        .SetSettingString("NetworkPrinterPorts", std::to_string(printer.Port()));
    const std::string data(kRawJobBytes, 'r');
    const std::string job =
        test::JobMessage(data, test::TargetBlock(kNetworkPrinter, "|127.0.0.1|" + std::to_string(printer.Port())));

    const auto client = OpenSession(service::kPort);
    std::vector<double> ours;
    std::vector<double> straight;
    std::size_t printed = 0;
    for (int i = 0; i < kRawJobs; ++i) {
        auto start = Clock::now();
        client->SendBinary(job);
        if (!printer.WaitForConnections(++printed)) {
            throw std::runtime_error("the raw job did not reach the printer");
        }
        ours.push_back(MillisecondsSince(start));

        start = Clock::now();
        WriteStraightToPrinter(printer.Port(), data);
        if (!printer.WaitForConnections(++printed)) {
            throw std::runtime_error("the straight write did not reach the printer");
        }
        straight.push_back(MillisecondsSince(start));
    }
    const double median = Median(ours);
    report.Add({"raw 1 KiB job to a network printer (median)", "ms", median, Median(straight), "<= 5 ms",
                median <= kRawJobGoalMs, "baseline: the same bytes written straight to the printer"});
}

constexpr std::string_view kBareServerNote = "baseline: the bare Beast server, alternating rounds";

// The program's text round trips beside the bare server's, then again while
// another page's job waits for its site question (a modal dialog on the
// program's main thread).
void MeasureTextWhileAsked(const ProgramUnderTest& program, BenchReport& report, const CertificateWithKey& certificate)
{
    const openssl::SslCtxPtr bareContext = CreateServerTlsContext(test::StoreWith(certificate));
    const BareEchoServer bare(bareContext.get());
    const auto polling = OpenSession(service::kPort, kOriginHeader);
    const auto bareSession = OpenSession(bare.Port(), kOriginHeader);
    // The thousand sessions before may still be ending in the program.
    std::this_thread::sleep_for(kSettleTime);

    const RoundTripComparison plain = CompareRoundTrips(*polling, *bareSession, {program.Pid()});
    AddRoundTripFigures(report, "program: text round trip, update -> OK", plain.OursMicroseconds,
                        plain.BaselineMicroseconds, kBareServerNote);

    test::CaptureListener printer;
    const auto asking = OpenSession(service::kPort, kAskingOriginHeader);
    asking->SendBinary(
        test::JobMessage("x", test::TargetBlock(kNetworkPrinter, "|127.0.0.1|" + std::to_string(printer.Port()))));
    // Answered only after the job, so not while the question is open.
    asking->SendText(kUpdateRequest);
    if (asking->WaitForAnything(kQuestionOpenCheck) != test::WebSocketTestClient::ReadOutcome::TimedOut) {
        throw std::runtime_error("the program answered without asking about the site");
    }
    const RoundTripComparison asked = CompareRoundTrips(*polling, *bareSession, {program.Pid()});
    // A time of 1 ms: no time at all would mean waiting for ever.
    if (asking->WaitForAnything(1ms) != test::WebSocketTestClient::ReadOutcome::TimedOut) {
        throw std::runtime_error("the site question closed while measuring");
    }
    AddRoundTripFigures(report, "program: text round trip, question open", asked.OursMicroseconds,
                        asked.BaselineMicroseconds, kBareServerNote);
}

void MeasureSessions(const ProgramUnderTest& program, BenchReport& report, const std::vector<double>& bareSessions)
{
    double memory = 0;
    std::size_t descriptors = 0;
    std::uint64_t idleSwitches = 0;
    const std::vector<double> latencies = SessionRoundTrips(service::kPort, kSessionCount, kSessionRounds, [&] {
        memory = ReadMemory(program.Pid()).ResidentMiB;
        descriptors = OpenDescriptors(program.Pid());
        const std::uint64_t before = ContextSwitches(program.Pid());
        std::this_thread::sleep_for(kIdleWindow);
        idleSwitches = ContextSwitches(program.Pid()) - before;
    });
    const double p99 = P99(latencies);
    const std::optional<double> baseline = bareSessions.empty() ? std::nullopt : std::optional(P99(bareSessions));
    report.Add({"1,000 sessions: update round trip (p99)", "ms", p99, baseline, "<= 50 ms",
                p99 <= kSessionLatencyGoalMs, "baseline: the bare server in the benchmark's process"});
    report.Add({"1,000 sessions: program memory (RSS)", "MiB", memory, std::nullopt, "<= 150 MiB",
                memory <= kSessionMemoryGoalMiB, ""});
    report.Add({"1,000 sessions: program's open descriptors", "count", static_cast<double>(descriptors), std::nullopt,
                "", std::nullopt, "a desktop session's usual limit is 1024 unless raised"});
    report.Add({"1,000 idle sessions: context switches in 10 s", "count", static_cast<double>(idleSwitches),
                std::nullopt, "no periodic wake-ups", static_cast<long>(idleSwitches) <= kIdleSwitchesGoal,
                "all threads of the program together"});
}
}  // namespace

void MeasureProgram(const std::string& executable, BenchReport& report, const CertificateWithKey& certificate,
                    const std::vector<double>& bareSessions, ProgramFigures figures)
{
    // Before the program, which prints through it.
    std::optional<test::PrivateCupsd> cups;
    std::string noScheduler;
    try {
        cups.emplace();
    } catch (const std::exception& error) {
        noScheduler = error.what();
    }
    const bool all = figures == ProgramFigures::All;
    ProgramUnderTest program(executable, cups ? cups->SocketPath() : std::string());
    if (all) {
        const std::vector<double> plainStarts = MeasureStartUp(program, report);
        MeasureRestartBesideTimeWait(program, report, plainStarts);
        MeasureRawJob(program, report);
    } else {
        program.Start(kFirstStartLimit);
    }
    if (!cups) {
        report.Skip("jobs through a private scheduler", "no scheduler could be started (" + noScheduler + ")");
    } else {
        if (all) {
            MeasurePrinting(*cups, report);
        }
        MeasureLanes(program, *cups, report);
    }
    if (all) {
        MeasureSessions(program, report, bareSessions);
        // Last with this start: the question stays open until the program ends.
        MeasureTextWhileAsked(program, report, certificate);
    }
    program.Stop();
    if (cups) {
        MeasureBesideOpenBox(program, *cups, report);
    }
    MeasureMainThreadWhileLanesBusy(report);
}
}  // namespace pellora::bench
