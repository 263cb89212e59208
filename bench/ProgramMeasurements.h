#pragma once

#include <string>
#include <vector>

namespace pellora
{
struct CertificateWithKey;
}

namespace pellora::bench
{
class BenchReport;

// Which of the program's figures MeasureProgram takes.
enum class ProgramFigures
{
    All,
    // Only those of jobs beside other pages' jobs (LaneMeasurements.h).
    LanesOnly,
};

// The figures taken from the tray program itself: start-up with an existing
// vault and idle memory, a restart while the connections of the run before
// wait out their time on the port, a raw job to a network printer, print jobs
// through a private scheduler (when one can be started), jobs beside other
// pages' jobs (LaneMeasurements.h), many sessions at once with the program's
// memory and idle wake-ups, and text round trips beside a bare server's (one
// with the certificate given, in alternating rounds), also while another
// page's site question is open. The program must be able to take its fixed
// port, and this process must have a QApplication (some of the program's parts
// are measured in it). The p99 of many sessions is set beside the bare
// server's given.
void MeasureProgram(const std::string& executable, BenchReport& report, const CertificateWithKey& certificate,
                    const std::vector<double>& bareSessions, ProgramFigures figures = ProgramFigures::All);
}  // namespace pellora::bench
