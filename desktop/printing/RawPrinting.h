#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "desktop/printing/PrintDestination.h"
#include "desktop/printing/PrintingConstants.h"

namespace pellora
{
class PrinterPorts;
class StopSignal;

// How long a write to a network printer may make no progress before the job
// ends: a printer that accepts and never reads must not hold the program.
inline constexpr std::chrono::milliseconds kNetworkWriteStallLimit{30'000};

// How long one copy to a network printer may take once connected: no pause
// longer than the stall limit, and in all the stall limit plus PerMiB for
// each MiB of the data (started), so that a printer that takes the data in a
// trickle ends the job too. Tests scale them down.
struct NetworkTimeLimits
{
    std::chrono::milliseconds Stall = kNetworkWriteStallLimit;
    std::chrono::milliseconds PerMiB = printing::kTimePerMiB;
};

// Writes the data to the next free temporary file ("tmpfile" and a number, in
// the program's private folder) and prints it with `lpr -#copies -Pprinter -o raw` (see RunLpr for its time
// limit); the file is removed once lpr returned (lpr has handed a copy to the
// scheduler by then), whatever happened. Spaces in the printer name become
// "_". Throws Error when the file cannot be written, and as RunLpr does. Any
// thread.
void PrintRawToPrinter(std::int32_t copies, const std::string& printerName, std::string_view printData,
                       const StopSignal& stop);

// Checks a network printer target and looks its host up, once for the job.
// Throws Error with the socket layer's message for an empty host (the
// resolver would answer with this machine) and for a host that cannot be
// resolved; JobRefused, before any lookup, for a port not among the printer
// ports, and for a host that resolves to no single host's address (see
// IsSingleHostAddress). For copies of 0 or less nothing is looked up: nothing
// will be sent. Any thread.
NetworkDestination FindNetworkDestination(const std::string& host, std::int32_t port, std::int32_t copies,
                                          const PrinterPorts& printerPorts);

// Sends the whole data once per copy, each on a fresh plain TCP connection to
// the first of the destination's addresses that takes it (1500 ms to connect
// for all of them); nothing for copies of 0 or less. A copy that passes its
// time limits ends the job with "Connection timed out". A failure ends the
// job; copies already sent stay sent. Throws JobCancelled, the connection
// dropped, within moments of a stop request. Any thread.
void SendRawToNetworkPrinter(std::int32_t copies, const NetworkDestination& destination, std::string_view printData,
                             const StopSignal& stop, const NetworkTimeLimits& limits = {});

// The target as the user reads it: "host:port", "[address]:port" for IPv6.
std::string NetworkTargetText(const std::string& host, std::int32_t port);
}  // namespace pellora
