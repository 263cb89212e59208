#pragma once

#include <string>
#include <vector>

namespace pellora::bench
{
class BenchReport;

// The figures taken from the tray program itself: start-up with an existing
// vault and idle memory, a raw job to a network printer, and many sessions at
// once with the program's memory and idle wake-ups. The program must be able
// to take its fixed port. The p99 of many sessions is set beside the bare
// server's round trips given.
void MeasureProgram(const std::string& executable, BenchReport& report, const std::vector<double>& bareSessions);
}  // namespace pellora::bench
