#pragma once

namespace pellora::test
{
class PrivateCupsd;
}

namespace pellora::bench
{
class BenchReport;

// The tray program's print jobs through a private scheduler, each timed from
// the send to the first byte at the capture printer, beside what the same
// printing costs without the program in the same run: a raw job against
// `lpr -o raw` of the same bytes, a PDF against `lpr` of the same file, a
// picture against `lpr` of the same file (no goal: the program draws it into
// a page first), and an office document against LibreOffice converting the
// same file alone (in the program's box). The program must be listening on its fixed port and print
// through the scheduler given.
void MeasurePrinting(test::PrivateCupsd& cups, BenchReport& report);
}  // namespace pellora::bench
