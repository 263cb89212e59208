#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pellora::test
{
class CaptureListener;
class PrivateCupsd;
class WebSocketTestClient;
}  // namespace pellora::test

namespace pellora::bench
{
class BenchReport;

// A capture queue of the private scheduler and a session (a page) that sends
// the program jobs for it. Each way of printing is timed from its start to the
// queue's printer's first byte; the next starts once the printer has the whole
// job and the scheduler has had a moment to finish it, so that every job meets
// an idle scheduler as jobs sent by people do. The program must be listening
// on its fixed port.
class PrintPath
{
public:
    PrintPath(test::PrivateCupsd& cups, const std::string& queue);
    ~PrintPath();
    PrintPath(const PrintPath&) = delete;
    PrintPath& operator=(const PrintPath&) = delete;

    [[nodiscard]] const std::string& Queue() const { return m_queue; }

    // The program prints a job message for this queue with the print data.
    double ThroughProgram(const std::string& printData);

    // A command prints by itself (lpr).
    double ThroughCommand(const std::string& executable, const std::vector<std::string>& arguments);

    // `lpr -o raw` of the file, as the program prints raw jobs to a queue.
    double ThroughLpr(const std::string& file);

    // Each path's page sends a job with the print data for its queue, all at
    // once; the time until the last of their printers had its first byte.
    static double ThroughProgramAtOnce(const std::vector<std::unique_ptr<PrintPath>>& paths,
                                       const std::string& printData);

    // The same with `lpr -o raw` of the file for each queue, all started at once.
    static double ThroughLprAtOnce(const std::vector<std::unique_ptr<PrintPath>>& paths, const std::string& file);

private:
    [[nodiscard]] std::string JobFor(const std::string& printData) const;
    [[nodiscard]] std::vector<std::string> LprArguments(const std::string& file) const;
    template <typename Start> static double Timed(const std::vector<PrintPath*>& paths, Start start);

    std::string m_queue;
    test::CaptureListener& m_printer;
    std::unique_ptr<test::WebSocketTestClient> m_client;
};

struct Samples
{
    std::vector<double> Ours;
    std::vector<double> Floor;
};

// Alternating rounds of ours and the floor, after one of each that warms
// caches (and LibreOffice's profiles) and is not counted.
template <typename Ours, typename Floor> Samples Alternate(int rounds, Ours ours, Floor floor)
{
    ours();
    floor();
    Samples samples;
    for (int round = 0; round < rounds; ++round) {
        samples.Ours.push_back(ours());
        samples.Floor.push_back(floor());
    }
    return samples;
}

// The medians in milliseconds, held to ours <= goalRatio x the floor when a
// ratio is given.
void AddFigure(BenchReport& report, const std::string& name, const Samples& samples, std::optional<double> goalRatio,
               const std::string& note);
}  // namespace pellora::bench
