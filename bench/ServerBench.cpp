// Measures the secure WebSocket service and the tray program beside a bare
// Boost.Beast TLS server on loopback, prints the figures with their goals as a
// table and writes them as JSON. A yardstick for changes, not a test.
//
//   server_bench [--json FILE] [--program PATH] [--only service|program|lanes]
//
// "lanes" takes only the program's figures of jobs beside other pages' jobs.

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bench/BenchConstants.h"
#include "bench/BenchReport.h"
#include "bench/PrivateNetwork.h"
#include "bench/ProcessFigures.h"
#include "bench/ProgramMeasurements.h"
#include "bench/ServiceMeasurements.h"
#include "bench/Statistics.h"
#include "desktop/app/ResourceLimits.h"
#include "tests/support/LocalhostTestCertificate.h"

namespace
{
using namespace pellora::bench;

struct Arguments
{
    std::string JsonFile = "server_bench.json";
    std::string Program = PELLORA_PLRA_PATH;
    std::string Only;  // empty: every figure

    [[nodiscard]] bool Wants(std::string_view part) const { return Only.empty() || Only == part; }
};

Arguments ReadArguments(int argc, char** argv)
{
    Arguments arguments;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view name = argv[i];
        if (name == "--json") {
            arguments.JsonFile = argv[i + 1];
        } else if (name == "--program") {
            arguments.Program = argv[i + 1];
        } else if (name == "--only") {
            arguments.Only = argv[i + 1];
        } else {
            throw std::runtime_error("unknown argument " + std::string(name));
        }
    }
    return arguments;
}

void AddServiceFigures(const ServiceComparison& comparison, BenchReport& report)
{
    AddRoundTripFigures(report, "text round trip, update -> OK", comparison.Ours.RoundTripMicroseconds,
                        comparison.Baseline.RoundTripMicroseconds);

    const double intake = Median(comparison.Ours.IntakeMiBPerSecond);
    const double bareIntake = Median(comparison.Baseline.IntakeMiBPerSecond);
    report.Add({"64 MiB binary in 131,000-byte frames (median)", "MiB/s", intake, bareIntake, ">= 0.8x baseline",
                intake >= kIntakeGoalRatio * bareIntake, ""});
    const double messageMiB = static_cast<double>(kLargeMessageBytes) / (1024.0 * 1024.0);
    report.Add({"64 MiB binary: peak memory growth", "MiB", comparison.Ours.PeakGrowthMiB,
                comparison.Baseline.PeakGrowthMiB, "<= 2x the message",
                comparison.Ours.PeakGrowthMiB <= kIntakeMemoryGoalFactor * messageMiB,
                "the benchmark's whole process, client included"});
    report.Add({"1,000 sessions, service in this process (p99)", "ms",
                P99(comparison.Ours.SessionRoundTripMilliseconds),
                P99(comparison.Baseline.SessionRoundTripMilliseconds), "", std::nullopt, ""});
}
}  // namespace

int main(int argc, char** argv)
{
    try {
        const Arguments arguments = ReadArguments(argc, argv);
        // Before any thread starts: the namespace gives the program its fixed
        // port whatever else runs on this machine.
        const std::string noPrivateNetwork = EnterPrivateNetwork();
        // A thousand sessions: both ends of each are in this process or its child.
        pellora::RaiseOpenFileLimit();
        // Widgets, for the program's own window measured in this process; no
        // display: nothing of it is shown.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication application(argc, argv);

        BenchReport report;
        ServiceComparison comparison;
        const pellora::CertificateWithKey certificate = pellora::test::MakeLocalhostTestCertificate();
        if (arguments.Wants("service")) {
            std::printf("comparing the service with a bare Beast TLS server...\n");
            comparison = CompareWithBareServer(certificate);
            AddServiceFigures(comparison, report);
        }

        if (!arguments.Wants("program") && !arguments.Wants("lanes")) {
            // Only the service's figures were asked for.
        } else if (noPrivateNetwork.empty()) {
            std::printf("measuring %s...\n", arguments.Program.c_str());
            MeasureProgram(arguments.Program, report, certificate, comparison.Baseline.SessionRoundTripMilliseconds,
                           arguments.Only == "lanes" ? ProgramFigures::LanesOnly : ProgramFigures::All);
        } else {
            report.Skip("the program's own figures", "no private network namespace (" + noPrivateNetwork + ")");
        }

        std::printf("\n");
        report.Print();
        report.WriteJson(arguments.JsonFile);
        std::printf("\nfigures written to %s%s\n", arguments.JsonFile.c_str(),
                    report.AllGoalsMet() ? "" : "; some goals were missed");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "server_bench: %s\n", error.what());
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
