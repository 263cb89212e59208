/*
 * Settles where a job prints and later sends it there. FindPrintDestination runs the checks and
 * yields either a queue name or looked-up network addresses; the caller keeps that result and
 * hands it to PrintJob with the same job. PrintJob does not repeat the lookup: it picks the file,
 * raw network or raw queue path from the job's type and the destination's kind.
 */
#include "desktop/printing/PrintDestination.h"

#include "desktop/jobs/ClientJob.h"
#include "desktop/jobs/JobError.h"
#include "desktop/printing/CopyLimit.h"
#include "desktop/printing/FilePrinting.h"
#include "desktop/printing/JobCancelled.h"
#include "desktop/printing/PrinterPorts.h"
#include "desktop/printing/PrintingConstants.h"
#include "desktop/printing/RawPrinting.h"

namespace pellora
{
namespace
{
// Lane names start with their kind, so a queue's name can never be taken for
// an address.
constexpr const char* kQueueLane = "queue:";
constexpr const char* kNetworkLane = "network:";

// Gives the refusal text, or null for kinds that print through a CUPS queue. Without a default
// label the compiler can warn about a kind that is not handled.
const char* RefusedFileTarget(TargetKind kind)
{
    switch (kind) {
    case TargetKind::Network:
        return printing::kFileNetworkRefused;
    case TargetKind::Parallel:
        return printing::kFileParallelRefused;
    case TargetKind::Serial:
        return printing::kFileSerialRefused;
    case TargetKind::Default:
    case TargetKind::Installed:
    case TargetKind::Dialog:
        break;
    }
    return nullptr;
}

// Default and Dialog targets come here too, so the job's installed printer name must already be
// the resolved one.
PrintDestination QueueDestination(const ClientJob& job)
{
    PrintDestination destination;
    destination.Type = PrintDestination::Kind::Queue;
    destination.Queue = job.InstalledPrinterName();
    return destination;
}

// The printer ports are read only for a network target: ConfiguredPrinterPorts
// reads the settings.
template <typename Ports> PrintDestination FindRawDestination(const ClientJob& job, Ports ports)
{
    // Raw data carries exactly one Copies entry.
    if (job.Copies().empty()) {
        throw JobError(FailureReason::InvalidMessage, printing::kInvalidTarget);
    }
    // The limit comes before the target's kind, so a raw job over it fails for that reason even on
    // a parallel port. For files the order is reversed.
    CheckCopyLimit(job);
    switch (job.Target().Kind) {
    case TargetKind::Default:
    case TargetKind::Installed:
    case TargetKind::Dialog:
        return QueueDestination(job);
    case TargetKind::Network: {
        const std::string& host =
            job.NetworkPrinterIPAddr().empty() ? job.NetworkPrinterDNSName() : job.NetworkPrinterIPAddr();
        PrintDestination destination;
        destination.Type = PrintDestination::Kind::Network;
        destination.Network =
            FindNetworkDestination(host, job.NetworkPrinterPort(), job.Copies().front().CopyCount, ports());
        return destination;
    }
    case TargetKind::Parallel:
        throw JobError(FailureReason::UnsupportedTarget, printing::kRawParallelRefused);
    case TargetKind::Serial:
        throw JobError(FailureReason::UnsupportedTarget, printing::kRawSerialRefused);
    }
    throw JobError(FailureReason::InvalidMessage, printing::kInvalidTarget);
}

// Ports is a callable rather than a value, so a job that is refused early or prints on a queue
// never fetches the ports.
template <typename Ports> PrintDestination FindDestination(const ClientJob& job, Ports ports)
{
    if (!job.IsValidJob()) {
        throw JobError(FailureReason::InvalidMessage, printing::kInvalidTarget);
    }
    if (job.FileType() == PrintFileType::Raw) {
        return FindRawDestination(job, ports);
    }
    if (const char* refused = RefusedFileTarget(job.Target().Kind)) {
        throw JobError(FailureReason::UnsupportedTarget, refused);
    }
    CheckCopyLimit(job);
    return QueueDestination(job);
}
}  // namespace

std::string PrintDestination::LaneKey() const
{
    if (Type == Kind::Queue) {
        return kQueueLane + Queue;
    }
    // A job of no copies looked nothing up; it sends nothing either.
    const std::string& address = Network.Addresses.empty() ? Network.Host : Network.Addresses.front();
    return kNetworkLane + NetworkTargetText(address, Network.Port);
}

std::string PrintDestination::Text() const
{
    // Shows the host as given, where LaneKey prefers the looked-up address.
    return Type == Kind::Queue ? Queue : NetworkTargetText(Network.Host, Network.Port);
}

PrintDestination FindPrintDestination(const ClientJob& job)
{
    return FindDestination(job, [] { return ConfiguredPrinterPorts(); });
}

PrintDestination FindPrintDestination(const ClientJob& job, const PrinterPorts& ports)
{
    return FindDestination(job, [&ports] { return ports; });
}

void PrintJob(const ClientJob& job, const PrintDestination& destination, const StopSignal& stop)
{
    ThrowIfStopped(stop);
    const bool network = destination.Type == PrintDestination::Kind::Network;
    if (job.FileType() != PrintFileType::Raw) {
        // Checked again because the destination arrives separately from the job, and a network one
        // has no queue name to print files on.
        if (network) {
            throw JobError(FailureReason::UnsupportedTarget, printing::kFileNetworkRefused);
        }
        PrintFileJob(job, destination.Queue, stop);
        return;
    }
    // front() below needs at least one entry.
    if (job.Copies().empty()) {
        throw JobError(FailureReason::InvalidMessage, printing::kInvalidTarget);
    }
    const std::int32_t copies = job.Copies().front().CopyCount;
    if (network) {
        SendRawToNetworkPrinter(copies, destination.Network, job.PrintData(), stop);
    } else {
        PrintRawToPrinter(copies, destination.Queue, job.PrintData(), stop);
    }
}
}  // namespace pellora
