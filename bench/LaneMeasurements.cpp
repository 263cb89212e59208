#include "bench/LaneMeasurements.h"

#include <QApplication>
#include <QMetaObject>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench/BenchConstants.h"
#include "bench/BenchReport.h"
#include "bench/PrintPath.h"
#include "bench/ProgramUnderTest.h"
#include "bench/ServiceMeasurements.h"
#include "bench/Statistics.h"
#include "common/ChildProcess.h"
#include "common/Constants.h"
#include "common/FindOnPath.h"
#include "common/SettingsStore.h"
#include "desktop/app/Program.h"
#include "desktop/app/QtUserInteraction.h"
#include "desktop/router/UserInteraction.h"
#include "desktop/service/ServiceConstants.h"
#include "desktop/spool/Spooler.h"
#include "tests/support/CaptureListener.h"
#include "tests/support/FreePort.h"
#include "tests/support/JobMessageBuilder.h"
#include "tests/support/PrintedOutput.h"
#include "tests/support/PrivateCupsd.h"
#include "tests/support/ProcessTree.h"
#include "tests/support/QtServe.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/StalledPrinter.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/WebSocketTestClient.h"
#include "tests/support/ZipArchiveBuilder.h"

namespace pellora::bench
{
namespace
{
namespace fs = std::filesystem;
using test::WebSocketTestClient;

constexpr std::uint8_t kInstalledPrinter = 1;
constexpr std::uint8_t kNetworkPrinter = 4;
constexpr const char* kPrinterPortsKey = "NetworkPrinterPorts";
// Not a printer port, whatever the settings say: the job fails at once and
// shows its error box.
constexpr std::string_view kNoPrinterTarget = "|127.0.0.1|9";
constexpr std::string_view kPrintedEvent = R"("status":"printed")";
constexpr const char* kConverter = "soffice.bin";
constexpr const char* kXvfb = "/usr/bin/Xvfb";
constexpr const char* kXdotool = "/usr/bin/xdotool";
constexpr auto kXdotoolLimit = 10s;
// Probes beyond these end the probing whatever else happens.
constexpr std::size_t kMostProbes = 20 * kProbes;

const std::string kSmallJob(kRawJobBytes, 'r');

std::string NetworkTarget(std::uint16_t port)
{
    return "|127.0.0.1|" + std::to_string(port);
}

void AllowTheSite(const fs::path& settings)
{
    test::WriteFile(settings / "white_list", std::string(kSiteKey) + "\n");
}

// Another page, which asked for its jobs' outcomes: nothing comes from it
// until its job has ended.
std::unique_ptr<WebSocketTestClient> OpenReportingPage(std::uint16_t port)
{
    auto page = OpenSession(port);
    page->SendText(service::kJobEventsRequest);
    static_cast<void>(page->ReadFrame());
    return page;
}

bool StillWaiting(WebSocketTestClient& page)
{
    // A time of 1 ms: no time at all would mean waiting for ever.
    return page.WaitForAnything(1ms) == WebSocketTestClient::ReadOutcome::TimedOut;
}

void ExpectPrinted(WebSocketTestClient& page)
{
    const std::string event = page.ReadFrame().Payload;
    if (event.find(kPrintedEvent) == std::string::npos) {
        throw std::runtime_error("the other page's job did not print: " + event);
    }
}

// What another page's job holds while the small job is timed, in as many
// rounds: Occupy brings it about and returns once it is there; Release checks
// that it held all along, ends it and waits until it has ended, so that the
// next floor round meets nothing else.
struct Neighbour
{
    int Rounds = kBesideRounds;
    std::function<void()> Occupy;
    std::function<void()> Release;
};

// The small job through the program, and through lpr as the program prints
// it, both beside the neighbour and alone.
struct BesideSamples
{
    Samples Program;
    Samples Lpr;
};

BesideSamples BesideNeighbour(PrintPath& path, const std::string& file, const Neighbour& neighbour)
{
    // The two take turns going first: the first job after the neighbour got
    // under way meets what starting it left behind (here up to a fifth more
    // time), whoever sends it.
    const auto both = [&](std::vector<double>& lpr, int& turn) {
        const bool programFirst = turn++ % 2 == 0;
        const double program = programFirst ? path.ThroughProgram(kSmallJob) : 0;
        lpr.push_back(path.ThroughLpr(file));
        return programFirst ? program : path.ThroughProgram(kSmallJob);
    };
    BesideSamples samples;
    int besideTurn = 0;
    int aloneTurn = 0;
    samples.Program = Alternate(
        neighbour.Rounds,
        [&] {
            neighbour.Occupy();
            const double milliseconds = both(samples.Lpr.Ours, besideTurn);
            neighbour.Release();
            return milliseconds;
        },
        [&] { return both(samples.Lpr.Floor, aloneTurn); });
    return samples;
}

// The lpr figures show what the neighbour costs the machine's own printing,
// the program aside.
void AddBesideFigure(BenchReport& report, const std::string& name, const BesideSamples& samples,
                     const std::string& what)
{
    char lpr[128];
    std::snprintf(lpr, sizeof(lpr), "; lpr -o raw of the same bytes: %.1f ms beside it, %.1f ms alone",
                  Median(samples.Lpr.Ours), Median(samples.Lpr.Floor));
    AddFigure(report, name, samples.Program, kBesideBusyGoalRatio,
              "send -> first byte while " + what + "; baseline: the same job alone, alternating rounds" + lpr);
}

// The small job's bytes in a file of the directory, for lpr.
std::string WriteSmallJob(const test::TemporaryDirectory& directory)
{
    const fs::path file = directory / "raw.bin";
    test::WriteFile(file, kSmallJob);
    return file.string();
}

void MeasureBesideStalledPrinter(const ProgramUnderTest& program, PrintPath& path, const std::string& file,
                                 BenchReport& report)
{
    const auto page = OpenReportingPage(service::kPort);
    // A printer of its own each round: the stall ends only with the printer.
    std::optional<test::StalledPrinter> printer;
    const Neighbour stalled{
        kBesideRounds,
        [&] {
            printer.emplace();
            SettingsStore::LoadSettings(program.SettingsDirectory())
                .SetSettingString(kPrinterPortsKey, std::to_string(printer->Port()));
            page->SendBinary(test::JobMessage(std::string(kLargeMessageBytes, 's'),
                                              test::TargetBlock(kNetworkPrinter, NetworkTarget(printer->Port()))));
            if (!test::WaitUntil([&] { return printer->AcceptedCount() > 0; }, kBusyWait)) {
                throw std::runtime_error("the 64 MiB job did not reach its network printer");
            }
        },
        [&] {
            if (!StillWaiting(*page)) {
                throw std::runtime_error("the 64 MiB job ended while the small one was timed");
            }
            // Its connection reset, the job fails.
            printer.reset();
            static_cast<void>(page->ReadFrame());
        }};
    AddBesideFigure(report, "1 KiB raw to CUPS, 64 MiB job stalled (median)", BesideNeighbour(path, file, stalled),
                    "another page's 64 MiB job sits on a network printer that stopped reading");
}

bool ConverterRuns()
{
    return test::DescendantNames().count(kConverter) > 0;
}

void MeasureBesideConversion(test::PrivateCupsd& cups, PrintPath& path, const std::string& file, BenchReport& report)
{
    const std::string queue = "Bench_Lane_Office";
    test::CaptureListener& officePrinter = cups.AddCaptureQueue(queue);
    const std::string document = test::JobMessage(test::BuildZip({{"1,1,long.odt", test::LongDocument()}}),
                                                  test::TargetBlock(kInstalledPrinter, queue));
    const auto page = OpenReportingPage(service::kPort);
    std::size_t ended = 0;
    const Neighbour converting{kBesideConversionRounds,
                               [&] {
                                   ended = officePrinter.Connections().size();
                                   page->SendBinary(document);
                                   if (!test::WaitUntil(ConverterRuns, kBusyWait)) {
                                       throw std::runtime_error("LibreOffice did not start for the office document");
                                   }
                               },
                               [&] {
                                   if (!StillWaiting(*page) || !ConverterRuns()) {
                                       throw std::runtime_error("the conversion ended while the small job was timed");
                                   }
                                   ExpectPrinted(*page);
                                   if (!officePrinter.WaitForConnections(ended + 1, kPrintWait)) {
                                       throw std::runtime_error("the office document did not reach its printer");
                                   }
                               }};
    AddBesideFigure(report, "1 KiB raw to CUPS, office doc converting (median)",
                    BesideNeighbour(path, file, converting),
                    "another page's office document of some 100 pages converts");
}

void MeasureManyPagesAtOnce(test::PrivateCupsd& cups, const std::string& file, BenchReport& report)
{
    std::vector<std::unique_ptr<PrintPath>> paths;
    for (int page = 1; page <= kParallelPages; ++page) {
        paths.push_back(std::make_unique<PrintPath>(cups, "Bench_Lane_" + std::to_string(page)));
    }
    // What the scheduler itself takes for as many jobs at once, timed with
    // each floor round: the program prints raw jobs with lpr.
    std::vector<double> lprAtOnce;
    const Samples samples = Alternate(
        kBesideRounds, [&] { return PrintPath::ThroughProgramAtOnce(paths, kSmallJob); },
        [&] {
            lprAtOnce.push_back(PrintPath::ThroughLprAtOnce(paths, file));
            return paths.front()->ThroughProgram(kSmallJob);
        });
    char note[256];
    std::snprintf(note, sizeof(note),
                  "%d pages each send a job for a CUPS queue of their own at once: send -> the last printer's first "
                  "byte; baseline: one page, one job, one printer; %d x lpr -o raw at once without the program: "
                  "%.1f ms",
                  kParallelPages, kParallelPages, Median(lprAtOnce));
    AddFigure(report, std::to_string(kParallelPages) + " pages at once, 1 KiB raw each (median)", samples,
              kParallelGoalRatio, note);
}

// Xvfb on a display number of its own choosing, until destroyed.
class VirtualDisplay
{
public:
    VirtualDisplay()
        : m_server(kXvfb, {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
                   ChildProcess::Streams::Pipe)
    {
        // The number comes once the server takes clients.
        std::string announced;
        const auto deadline = Clock::now() + kStartLimit;
        while (announced.find('\n') == std::string::npos) {
            pollfd output{m_server.StandardOutput().Get(), POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            char buffer[64];
            const ssize_t got = left.count() > 0 && ::poll(&output, 1, static_cast<int>(left.count())) == 1
                                    ? ::read(output.fd, buffer, sizeof(buffer))
                                    : 0;
            if (got <= 0) {
                throw std::runtime_error("Xvfb did not announce its display");
            }
            announced.append(buffer, static_cast<std::size_t>(got));
        }
        m_name = ":" + announced.substr(0, announced.find('\n'));
        // Nothing more is read: the server ignores SIGPIPE, so closing the
        // pipes spares it a full one.
        m_server.StandardOutput() = FileDescriptor();
        m_server.StandardError() = FileDescriptor();
    }

    [[nodiscard]] const std::string& Name() const { return m_name; }
    [[nodiscard]] bool IsRunning() { return m_server.IsRunning(); }

private:
    ChildProcess m_server;
    std::string m_name;
};

// The program's open error boxes on the display of $DISPLAY.
std::vector<std::string> ErrorBoxes()
{
    const CommandResult search =
        RunCommand(kXdotool, {"search", "--onlyvisible", "--name", "^" + std::string(ui::kErrorTitle)}, kXdotoolLimit);
    std::vector<std::string> windows;
    std::istringstream lines(search.Output);
    for (std::string window; std::getline(lines, window);) {
        if (!window.empty()) {
            windows.push_back(window);
        }
    }
    return windows;
}

void CloseErrorBoxes()
{
    for (const std::string& window : ErrorBoxes()) {
        // No window manager gives the box the keyboard: it is focused
        // directly, and Escape closes a box with one button.
        RunCommand(kXdotool, {"windowfocus", "--sync", window}, kXdotoolLimit);
        RunCommand(kXdotool, {"key", "Escape"}, kXdotoolLimit);
    }
    if (!test::WaitUntil([] { return ErrorBoxes().empty(); }, kBusyWait)) {
        throw std::runtime_error("the error box did not close");
    }
}

// Records how long no-ops posted to the main thread from a thread of its own,
// every kProbeInterval, wait until the main thread runs them.
class MainThreadProbe
{
public:
    MainThreadProbe() : m_posting([this](const std::stop_token& stop) { Post(stop); }) {}

    [[nodiscard]] std::size_t Count() const
    {
        const std::lock_guard lock(m_run->Mutex);
        return m_run->Milliseconds.size();
    }

    // Waits until that many no-ops have run.
    void WaitForCount(std::size_t count) const
    {
        if (!test::WaitUntil([&] { return Count() >= count; }, kBusyWait)) {
            throw std::runtime_error("the main thread did not run the no-ops posted to it");
        }
    }

    // Stops posting; the no-ops that ran, in the order they were posted.
    std::vector<double> Stop()
    {
        m_posting.request_stop();
        m_posting.join();
        const std::lock_guard lock(m_run->Mutex);
        return m_run->Milliseconds;
    }

private:
    // Shared with the no-ops still queued when the probe goes.
    struct Run
    {
        std::mutex Mutex;
        std::vector<double> Milliseconds;
    };

    void Post(const std::stop_token& stop)
    {
        for (std::size_t posted = 0; posted < kMostProbes && !stop.stop_requested(); ++posted) {
            QMetaObject::invokeMethod(
                qApp,
                [run = m_run, start = Clock::now()] {
                    const double waited = MillisecondsSince(start);
                    const std::lock_guard lock(run->Mutex);
                    run->Milliseconds.push_back(waited);
                },
                Qt::QueuedConnection);
            std::this_thread::sleep_for(kProbeInterval);
        }
    }

    std::shared_ptr<Run> m_run = std::make_shared<Run>();
    std::jthread m_posting;  // last: it uses the above
};

struct MainThreadSamples
{
    std::vector<double> Idle;
    std::vector<double> Busy;
};

// On a thread of its own while the main thread runs its event loop: the probe
// with every lane idle, then while each page's job fills its stalled printer.
MainThreadSamples ProbeMainThread(std::uint16_t port,
                                  const std::vector<std::unique_ptr<test::StalledPrinter>>& printers)
{
    std::vector<std::unique_ptr<WebSocketTestClient>> pages;
    for (std::size_t page = 0; page < printers.size(); ++page) {
        pages.push_back(OpenReportingPage(port));
    }
    const std::string data(kBusyLaneJobBytes, 'b');
    MainThreadProbe probe;
    probe.WaitForCount(kProbes);
    const std::size_t idle = probe.Count();
    for (std::size_t page = 0; page < pages.size(); ++page) {
        pages[page]->SendBinary(
            test::JobMessage(data, test::TargetBlock(kNetworkPrinter, NetworkTarget(printers[page]->Port()))));
    }
    const auto allAccepted = [&] {
        for (const auto& printer : printers) {
            if (printer->AcceptedCount() == 0) {
                return false;
            }
        }
        return true;
    };
    if (!test::WaitUntil(allAccepted, kBusyWait)) {
        throw std::runtime_error("not every lane's job reached its network printer");
    }
    probe.WaitForCount(probe.Count() + kProbes);
    for (const auto& page : pages) {
        if (!StillWaiting(*page)) {
            throw std::runtime_error("a lane's job ended while the main thread was probed");
        }
    }
    std::vector<double> all = probe.Stop();
    return {{all.begin(), all.begin() + static_cast<std::ptrdiff_t>(idle)},
            {all.begin() + static_cast<std::ptrdiff_t>(idle), all.end()}};
}
// The program runs on the display of $DISPLAY.
BesideSamples BesideOpenBox(test::PrivateCupsd& cups)
{
    const test::TemporaryDirectory files;
    const std::string file = WriteSmallJob(files);
    PrintPath path(cups, "Bench_Lane_Boxed");
    const auto page = OpenSession(service::kPort);
    const std::string failing = test::JobMessage("x", test::TargetBlock(kNetworkPrinter, kNoPrinterTarget));
    const Neighbour box{kBesideRounds,
                        [&] {
                            page->SendBinary(failing);
                            if (!test::WaitUntil([] { return !ErrorBoxes().empty(); }, kBusyWait)) {
                                throw std::runtime_error("no error box opened for the failed job");
                            }
                        },
                        [&] {
                            if (ErrorBoxes().empty()) {
                                throw std::runtime_error("the error box closed while the small job was timed");
                            }
                            CloseErrorBoxes();
                        }};
    return BesideNeighbour(path, file, box);
}
}  // namespace

void MeasureLanes(const ProgramUnderTest& program, test::PrivateCupsd& cups, BenchReport& report)
{
    std::printf("jobs beside other pages' jobs...\n");
    // Also when the rows that allow it first did not run.
    AllowTheSite(program.SettingsDirectory());
    const test::TemporaryDirectory files;
    const std::string file = WriteSmallJob(files);
    PrintPath path(cups, "Bench_Lane");
    MeasureBesideStalledPrinter(program, path, file, report);
    if (!FindOnPath("libreoffice")) {
        report.Skip("1 KiB raw to CUPS, office doc converting", "LibreOffice is not installed");
    } else {
        MeasureBesideConversion(cups, path, file, report);
    }
    MeasureManyPagesAtOnce(cups, file, report);
}

void MeasureBesideOpenBox(ProgramUnderTest& program, test::PrivateCupsd& cups, BenchReport& report)
{
    const std::string name = "1 KiB raw to CUPS, error box open (median)";
    if (!fs::exists(kXvfb) || !fs::exists(kXdotool)) {
        report.Skip(name, "Xvfb or xdotool is not installed");
        return;
    }
    std::optional<VirtualDisplay> display;
    try {
        display.emplace();
    } catch (const std::exception& error) {
        report.Skip(name, error.what());
        return;
    }
    std::printf("a job beside an open error box, on the virtual display %s...\n", display->Name().c_str());
    program.ShowOn(display->Name());
    std::optional<BesideSamples> samples;
    try {
        program.Start(kStartLimit);
        samples = BesideOpenBox(cups);
    } catch (const std::exception& error) {
        // Without its display the program ends or stalls; that is not what
        // the row is about.
        if (display->IsRunning()) {
            throw;
        }
        report.Skip(name, std::string("the virtual display ended while measuring (") + error.what() + ")");
    }
    program.Stop();
    if (samples) {
        AddBesideFigure(report, name, *samples, "another page's failed job's error box is open and unanswered (Xvfb)");
    }
}

void MeasureMainThreadWhileLanesBusy(BenchReport& report)
{
    std::printf("the main thread while every lane is busy (in this process)...\n");
    const test::TemporaryDirectory home;
    test::ScopedEnvironment environment;
    environment.Set("HOME", home.Path().string()).Unset("SUDO_USER").Unset("INSTALL_PKG_SESSION_ID");
    const fs::path settings = home.Path().string() + std::string(constants::kSettingsSubdirectory);
    fs::create_directories(settings);
    AllowTheSite(settings);
    std::vector<std::unique_ptr<test::StalledPrinter>> printers;
    std::string ports;
    for (std::size_t lane = 0; lane < Spooler::kMaxBusyLanes; ++lane) {
        printers.push_back(std::make_unique<test::StalledPrinter>());
        ports += (ports.empty() ? "" : ",") + std::to_string(printers.back()->Port());
    }
    SettingsStore::LoadSettings(settings).SetSettingString(kPrinterPortsKey, ports);

    MainThreadSamples samples;
    {
        // As the program's main() wires them, on a port of this process's.
        QtUserInteraction interaction;
        const std::uint16_t port = test::FreePort();
        Program program(interaction, {}, port);
        program.Start();
        if (!test::ServeUntil([&] { return program.Menu().StatusAction()->isChecked(); }, kFirstStartLimit)) {
            throw std::runtime_error("the program's service did not start listening in this process");
        }
        samples = WhileServing([&] { return ProbeMainThread(port, printers); });
        // Their connections reset, the jobs fail and the program closes at once.
        printers.clear();
    }
    const double p99 = P99(samples.Busy);
    char note[320];
    std::snprintf(note, sizeof(note),
                  "post -> run of no-ops queued every %lld ms from another thread while %zu pages' jobs of %zu MiB "
                  "fill as many network printers that stopped reading (%zu no-ops, longest %.1f ms); in this "
                  "process: the program's window, router and service; baseline: the same, every lane idle",
                  static_cast<long long>(kProbeInterval.count()), Spooler::kMaxBusyLanes,
                  kBusyLaneJobBytes / service::kBytesPerMiB, samples.Busy.size(), Percentile(samples.Busy, 1.0));
    report.Add({"main thread: queued no-op, 16 lanes busy (p99)", "ms", p99, P99(samples.Idle), "<= 50 ms",
                p99 <= kMainThreadGoalMs, note});
}
}  // namespace pellora::bench
