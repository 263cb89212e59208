#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pellora
{
class ClientJob;

// Sends a valid raw job's printer commands unchanged to its target: through
// CUPS for the default, an installed or the dialog-chosen printer, over TCP
// for a network printer. Parallel and serial ports are refused. Throws Error
// with the message for the user.
void PrintRawJob(const ClientJob& job);

// Writes the data to the next free temporary file ("tmpfile" and a number;
// the file stays) and prints it with `lpr -#copies -Pprinter -o raw`. Spaces
// in the printer name become "_". Throws Error when the file cannot be
// written, and with lpr's own message when lpr fails.
void PrintRawToPrinter(std::int32_t copies, const std::string& printerName, std::string_view printData);

// Sends the whole data once per copy, each on a fresh plain TCP connection
// (1500 ms to connect); nothing for copies of 0 or less. A failure ends the
// job; copies already sent stay sent.
void SendRawToNetworkPrinter(std::int32_t copies, const std::string& address, std::int32_t port,
                             std::string_view printData);
}  // namespace pellora
