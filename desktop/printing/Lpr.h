#pragma once

#include <cstdint>
#include <string>

namespace pellora
{
class StopSignal;

enum class LprMode
{
    Filtered,  // CUPS converts the document for the printer
    Raw,       // the bytes reach the printer unchanged
};

// Prints a file with `lpr -#copies -Pprinter [-o raw] file`, from an argument
// list and never through a shell: printer and file names may hold anything.
// Spaces in the printer name become "_". lpr gets kSchedulerTimeLimit, and
// kTimePerMiB more per MiB of the file; past that it is ended and
// Error(kSchedulerTimedOut) thrown. Throws JobCancelled, lpr ended, once the
// stop is requested, and Error with lpr's own message when it fails. Any
// thread.
void RunLpr(std::int32_t copies, const std::string& printerName, const std::string& file, LprMode mode,
            const StopSignal& stop);
}  // namespace pellora
