#pragma once

#include <cstdint>
#include <string>

namespace pellora
{
enum class LprMode
{
    Filtered,  // CUPS converts the document for the printer
    Raw,       // the bytes reach the printer unchanged
};

// Prints a file with `lpr -#copies -Pprinter [-o raw] file`, from an argument
// list and never through a shell: printer and file names may hold anything.
// Spaces in the printer name become "_". Throws Error with lpr's own message
// when it fails.
void RunLpr(std::int32_t copies, const std::string& printerName, const std::string& file, LprMode mode);
}  // namespace pellora
