/*
 * Times print jobs from their start to the first byte at a queue's capture printer, sent either
 * through a page's session with the program or by a command such as lpr. Each way of printing
 * hands Timed an action that starts the job; Timed notes what the printers have received so far,
 * lets the scheduler settle, runs the action and waits. Commands are waited for and their exit
 * codes checked after the time is taken. AddFigure then reduces the collected samples to medians
 * for the report.
 */
#include "bench/PrintPath.h"

#include <cstdio>
#include <stdexcept>
#include <thread>

#include "bench/BenchConstants.h"
#include "bench/BenchReport.h"
#include "bench/ServiceMeasurements.h"
#include "bench/Statistics.h"
#include "common/ChildProcess.h"
#include "desktop/service/ServiceConstants.h"
#include "tests/support/CaptureListener.h"
#include "tests/support/JobMessageBuilder.h"
#include "tests/support/PrivateCupsd.h"
#include "tests/support/WebSocketTestClient.h"

namespace pellora::bench
{
namespace
{
constexpr std::uint8_t kInstalledPrinter = 1;
constexpr const char* kLpr = "/usr/bin/lpr";

std::vector<PrintPath*> Pointers(const std::vector<std::unique_ptr<PrintPath>>& paths)
{
    std::vector<PrintPath*> pointers;
    pointers.reserve(paths.size());
    for (const std::unique_ptr<PrintPath>& path : paths) {
        pointers.push_back(path.get());
    }
    return pointers;
}
}  // namespace

// The session opens once here, after the queue exists, and serves every later job, so connecting
// is in no figure. The listener is held by reference and must outlive this object.
PrintPath::PrintPath(test::PrivateCupsd& cups, const std::string& queue)
    : m_queue(queue), m_printer(cups.AddCaptureQueue(queue)), m_client(OpenSession(service::kPort))
{
}

// Defined here because the header only declares WebSocketTestClient, and unique_ptr needs the
// complete type to delete it.
PrintPath::~PrintPath() = default;

std::string PrintPath::JobFor(const std::string& printData) const
{
    return test::JobMessage(printData, test::TargetBlock(kInstalledPrinter, m_queue));
}

std::vector<std::string> PrintPath::LprArguments(const std::string& file) const
{
    return {"-P", m_queue, "-o", "raw", file};
}

double PrintPath::ThroughProgram(const std::string& printData)
{
    // Built before the clock starts, so that only sending and printing are timed.
    const std::string message = JobFor(printData);
    return Timed({this}, [&] { m_client->SendBinary(message); });
}

double PrintPath::ThroughCommand(const std::string& executable, const std::vector<std::string>& arguments)
{
    // Empty until the timed action starts the command, yet still alive afterwards for the wait and
    // the exit code.
    std::optional<ChildProcess> command;
    const double milliseconds =
        Timed({this}, [&] { command.emplace(executable, arguments, ChildProcess::Streams::Pipe); });
    command->Wait();
    if (command->ExitCode() != 0) {
        throw std::runtime_error(executable + " failed");
    }
    return milliseconds;
}

double PrintPath::ThroughProgramAtOnce(const std::vector<std::unique_ptr<PrintPath>>& paths,
                                       const std::string& printData)
{
    std::vector<std::string> messages;
    messages.reserve(paths.size());
    for (const std::unique_ptr<PrintPath>& path : paths) {
        messages.push_back(path->JobFor(printData));
    }
    // One after the other from this thread: a message of a few hundred bytes
    // takes microseconds to send, far below what is measured.
    return Timed(Pointers(paths), [&] {
        for (std::size_t i = 0; i < paths.size(); ++i) {
            paths[i]->m_client->SendBinary(messages[i]);
        }
    });
}

double PrintPath::ThroughLpr(const std::string& file)
{
    return ThroughCommand(kLpr, LprArguments(file));
}

double PrintPath::ThroughLprAtOnce(const std::vector<std::unique_ptr<PrintPath>>& paths, const std::string& file)
{
    std::vector<ChildProcess> commands;
    // Room for all commands up front keeps the vector from growing while the clock runs.
    commands.reserve(paths.size());
    const double milliseconds = Timed(Pointers(paths), [&] {
        for (const std::unique_ptr<PrintPath>& path : paths) {
            commands.emplace_back(kLpr, path->LprArguments(file), ChildProcess::Streams::Pipe);
        }
    });
    for (ChildProcess& command : commands) {
        command.Wait();
        if (command.ExitCode() != 0) {
            throw std::runtime_error("lpr failed");
        }
    }
    return milliseconds;
}

// The listener's counts run on across jobs, so each wait is relative to them: with 2048 bytes and
// 2 connections noted, it waits for byte 2049, then for connection 3.
template <typename Start> double PrintPath::Timed(const std::vector<PrintPath*>& paths, Start start)
{
    struct Before
    {
        std::size_t Bytes = 0;
        std::size_t Ended = 0;
    };
    std::vector<Before> before;
    before.reserve(paths.size());
    for (const PrintPath* path : paths) {
        before.push_back({path->m_printer.AllBytes().size(), path->m_printer.Connections().size()});
    }
    std::this_thread::sleep_for(kSchedulerSettle);
    const auto begin = Clock::now();
    start();
    // Waiting in turn still gives the time of the slowest printer, whatever order they finish in.
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (!paths[i]->m_printer.WaitForBytes(before[i].Bytes + 1, kPrintWait)) {
            throw std::runtime_error("a job for " + paths[i]->m_queue + " did not reach its printer");
        }
    }
    // Taken before the wait for the jobs' ends, which only keeps the next job from overlapping
    // this one.
    const double milliseconds = MillisecondsSince(begin);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (!paths[i]->m_printer.WaitForConnections(before[i].Ended + 1, kPrintWait)) {
            throw std::runtime_error("a job for " + paths[i]->m_queue + " did not end");
        }
    }
    return milliseconds;
}

void AddFigure(BenchReport& report, const std::string& name, const Samples& samples, std::optional<double> goalRatio,
               const std::string& note)
{
    const double ours = Median(samples.Ours);
    const double floor = Median(samples.Floor);
    std::optional<bool> met;
    std::string goal;
    if (goalRatio) {
        // With a ratio of 1.5 and a floor of 10 ms, 15 ms still meets the goal. Without a ratio
        // both the verdict and the goal text stay empty.
        met = ours <= *goalRatio * floor;
        char text[32];
        std::snprintf(text, sizeof(text), "<= %.3gx baseline", *goalRatio);
        goal = text;
    }
    report.Add({name, "ms", ours, floor, goal, met, note});
}
}  // namespace pellora::bench
