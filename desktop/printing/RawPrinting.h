#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace pellora
{
class ClientJob;
class PrinterPorts;

// How long a write to a network printer may make no progress before the job
// ends: a printer that accepts and never reads must not hold the program.
inline constexpr std::chrono::milliseconds kNetworkWriteStallLimit{30'000};

// Sends a valid raw job's printer commands unchanged to its target: through
// CUPS for the default, an installed or the dialog-chosen printer, over TCP
// for a network printer on one of ConfiguredPrinterPorts(). Parallel and
// serial ports are refused, and so is a job of more copies than the scheduler
// prints. Throws Error with the message for the user (JobRefused for a
// refusal).
void PrintRawJob(const ClientJob& job);

// Writes the data to the next free temporary file ("tmpfile" and a number)
// and prints it with `lpr -#copies -Pprinter -o raw`; the file is removed once
// lpr returned (lpr has handed a copy to the scheduler by then). Spaces in the
// printer name become "_". Throws Error when the file cannot be written, and
// with lpr's own message when lpr fails.
void PrintRawToPrinter(std::int32_t copies, const std::string& printerName, std::string_view printData);

// Sends the whole data once per copy, each on a fresh plain TCP connection
// (1500 ms to connect) to the address the host resolved to once; nothing for
// copies of 0 or less. Throws JobRefused, before any lookup, for a port not
// among the printer ports, and for a host that resolves to no single host's
// address (see IsSingleHostAddress). A write that makes no progress for the
// stall limit ends the job with "Connection timed out". A failure ends the
// job; copies already sent stay sent.
void SendRawToNetworkPrinter(std::int32_t copies, const std::string& host, std::int32_t port,
                             std::string_view printData, const PrinterPorts& printerPorts,
                             std::chrono::milliseconds writeStallLimit = kNetworkWriteStallLimit);

// The target as the user reads it: "host:port", "[address]:port" for IPv6.
std::string NetworkTargetText(const std::string& host, std::int32_t port);
}  // namespace pellora
