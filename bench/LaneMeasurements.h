#pragma once

namespace pellora::test
{
class PrivateCupsd;
}

namespace pellora::bench
{
class BenchReport;
class ProgramUnderTest;

// Jobs of one page beside other pages' jobs, through the running program and
// the private scheduler it prints through: a 1 KiB raw job to a CUPS queue
// while another page's 64 MiB job sits on a network printer that stopped
// reading, and while another page's long office document converts, each
// beside the same job alone; and 20 pages each sending such a job to a queue
// of its own at once, beside one page's job alone.
void MeasureLanes(const ProgramUnderTest& program, test::PrivateCupsd& cups, BenchReport& report);

// The same small job while another page's error box is open and unanswered,
// beside the same job alone. Boxes only show on a display: the program, not
// running, is started on a virtual X server of its own and stopped again.
// Skipped without Xvfb and xdotool.
void MeasureBesideOpenBox(ProgramUnderTest& program, test::PrivateCupsd& cups, BenchReport& report);

// How soon the program's main thread runs a queued no-op while all its lanes
// are busy, beside the same with every lane idle. From outside the program
// only sees its sessions' threads, so its own parts (Program, with its
// router and service) run in this process, which must have a QApplication
// and be in a private network namespace.
void MeasureMainThreadWhileLanesBusy(BenchReport& report);
}  // namespace pellora::bench
