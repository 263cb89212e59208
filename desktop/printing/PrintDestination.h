#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pellora
{
class ClientJob;
class PrinterPorts;
class StopSignal;

// A network printer's target, checked and looked up once: every copy goes to
// these addresses (numeric, each a single host's address), in this order.
// Empty for a job of no copies, which sends nothing and so looks nothing up.
struct NetworkDestination
{
    std::string Host;  // as the page gave it
    std::int32_t Port = 0;
    std::vector<std::string> Addresses;
};

// Where a job prints, found once before it is queued, so the spooler can pick
// the job's lane and the lane never looks anything up again.
struct PrintDestination
{
    enum class Kind
    {
        Queue,
        Network,
    };
    Kind Type = Kind::Queue;
    std::string Queue;           // the CUPS queue, for Kind::Queue
    NetworkDestination Network;  // for Kind::Network

    // The lane's name: one per CUPS queue, one per network address and port;
    // a queue and a network printer never share one.
    [[nodiscard]] std::string LaneKey() const;
    // As the user reads it: the queue's name, or "host:port" ("[v6]:port").
    [[nodiscard]] std::string Text() const;
};

// For a valid, resolved job (its Dialog target already replaced by the chosen
// printer through SetInstalledPrinter; a file group unpacked by
// PrepareFileGroup, since only then are its copies known): checks everything that does not need
// the printer itself, in the order and with the messages and exception types
// printing always had (JobRefused for refusals, Error otherwise):
// - raw data: a job without copies is invalid; the copy limit; parallel and
//   serial ports are refused; a network target's host must be given, its port
//   be one of the printer ports (ConfiguredPrinterPorts(), or those given) and
//   its host resolve to single hosts' addresses (the one DNS lookup of the job;
//   none for no copies);
// - files: network, parallel and serial targets are refused (they name no
//   CUPS printer); the copy limit.
// Returns where the job prints. Any thread.
PrintDestination FindPrintDestination(const ClientJob& job);
PrintDestination FindPrintDestination(const ClientJob& job, const PrinterPorts& ports);

// Prints the job (raw data or its unpacked files) at the destination found for
// it. Any thread. Throws Error with the message for the user, JobRefused, or
// JobCancelled when the stop was requested before or while it printed.
void PrintJob(const ClientJob& job, const PrintDestination& destination, const StopSignal& stop);
}  // namespace pellora
