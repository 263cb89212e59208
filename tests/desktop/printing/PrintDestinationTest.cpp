/*
 * Follows print jobs from their encoded message to the printer lane they belong to, or to the
 * refusal or error that stops them. Find decodes a job, resolves its target against the private
 * scheduler, unpacks its files and only then asks FindPrintDestination, folding the outcome into a
 * Found value that the table tests compare as a whole. The last two tests call these steps
 * themselves, one to compare the lanes of different jobs and one to print to a local listener.
 */
#include "desktop/printing/PrintDestination.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

#include "common/StopSignal.h"
#include "desktop/jobs/ClientJob.h"
#include "desktop/jobs/ClientJobGroup.h"
#include "desktop/jobs/JobRefused.h"
#include "desktop/printing/PrinterPorts.h"
#include "desktop/printing/TargetResolution.h"
#include "desktop/unpacking/FileGroup.h"
#include "tests/desktop/printing/JobPrinters.h"
#include "tests/support/CaptureListener.h"
#include "tests/support/JobMessageBuilder.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/support/ZipArchiveBuilder.h"

namespace pellora::test
{
namespace
{
// The target kinds as numbers for TargetBlock, separate from the TargetKind that a decoded job
// reports.
constexpr std::uint8_t kDefault = 0;
constexpr std::uint8_t kInstalled = 1;
constexpr std::uint8_t kParallel = 2;
constexpr std::uint8_t kSerial = 3;
constexpr std::uint8_t kNetwork = 4;
constexpr FailureReason kUnsupported = FailureReason::UnsupportedTarget;
constexpr std::uint8_t kDialog = 5;
// The only port that the fixture's m_ports allows, so rows with this port get past the port check
// and rows with port 25 do not.
constexpr std::int32_t kPrinterPort = 9101;

// The rows ask for 10000 copies, one above the limit, so they test the first count that is
// refused.
const std::string kTooManyCopies =
    "Pellora prints at most 9,999 copies of a document; this job asks for 10000. Send fewer copies.";
const std::string kRawParallel =
    "Direct printing to LPT port is not supported. Use CUPS to install the LPT printer and then specify the "
    "assigned printer name instead of the LPT port number.";
const std::string kRawSerial =
    "Direct printing to Serial port (RS232) is not supported. Use CUPS to install the Serial (RS232) printer and "
    "then specify the assigned printer name instead of the Serial port info.";
// Raw and file jobs have different messages for the same kind of target, so a job judged by the
// wrong set of rules shows up in the comparison.
const std::string kFileNetwork =
    "Documents and pictures cannot be printed directly to a network printer. Use CUPS to install the network "
    "printer and then specify the assigned printer name instead of its address.";
const std::string kFileParallel =
    "Documents and pictures cannot be printed directly to an LPT port. Use CUPS to install the LPT printer and then "
    "specify the assigned printer name instead of the LPT port number.";
const std::string kFileSerial =
    "Documents and pictures cannot be printed directly to a Serial port (RS232). Use CUPS to install the Serial "
    "(RS232) printer and then specify the assigned printer name instead of the Serial port info.";

std::string NetworkTarget(const std::string& host, std::int32_t port = kPrinterPort)
{
    return TargetBlock(kNetwork, "|" + host + "|" + std::to_string(port));
}

// How finding the destination ended: its lane key and text, or the refusal
// (marked as such) or error.
struct Found
{
    std::string Key;
    std::string Text;
    std::string Error;
    bool Refused = false;
    // Set for plain errors too, so Refused, not Reason, tells a refusal from an error.
    FailureReason Reason = FailureReason::None;

    // Compares all five fields: the right message with the wrong reason, or thrown as the wrong
    // type, still fails a row.
    bool operator==(const Found&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const Found& f)
    {
        return out << "{" << f.Key << ", " << f.Text << ", " << (f.Refused ? "refused: " : "") << f.Error << " ("
                   << ReasonCode(f.Reason) << ")}";
    }
};

Found Destination(std::string key, std::string text)
{
    return {std::move(key), std::move(text), {}, false};
}
Found Refusal(std::string message, FailureReason reason)
{
    return {{}, {}, std::move(message), true, reason};
}
Found Failure(std::string message, FailureReason reason)
{
    return {{}, {}, std::move(message), false, reason};
}

// Jobs decoded and resolved as the router does it, the file groups unpacked
// into the test's temporary directory; the dialog's choice is "Alpha".
class PrintDestinationTest : public JobPrinters
{
protected:
    PrintDestinationTest() { m_environment.Set("TEMP", m_temp.Path().string()); }

    Found Find(const std::string& printData, const std::string& settings)
    {
        // Decoding, resolving and unpacking stay outside the try block, so an exception from them
        // fails the test instead of being taken for an expected refusal.
        ClientJob job(JobMessage(printData, settings));
        ResolveTarget(job, m_scheduler);
        // No dialog opens in the test. Alpha is not the default printer, Delta, so the key
        // "queue:Alpha" proves that the choice was used and not the default.
        if (job.Target().Kind == TargetKind::Dialog) {
            job.SetInstalledPrinter(1, "Alpha");
        }
        // Keeping the result in the fixture lets the unpacked group outlive this call.
        m_unpacked.push_back(PrepareFileGroup(job));
        try {
            const PrintDestination destination = FindPrintDestination(job, m_ports);
            return Destination(destination.LaneKey(), destination.Text());
        } catch (const JobRefused& refused) {
            return Refusal(refused.what(), refused.Reason());
        } catch (const Error& error) {
            // A refusal carries its own reason; for other errors ReasonOf supplies it.
            return Failure(error.what(), ReasonOf(error));
        }
    }

    PrinterPorts m_ports = *PrinterPorts::Parse(std::to_string(kPrinterPort));
    TemporaryDirectory m_temp;
    ScopedEnvironment m_environment;
    // Declared after m_temp and therefore destroyed before it, so the groups are released while
    // their directory object still exists.
    std::vector<UnpackedFileGroup> m_unpacked;
};

// Rows that break two rules at once fix the order of the checks: "PCC=10000|x" sent to port 25
// must report the copies, not the port. An empty host ends as a plain error, not as a refusal.
TEST_F(PrintDestinationTest, RawJobsFindTheirLaneOrTheirRefusal)
{
    const std::string port = std::to_string(kPrinterPort);
    // An IPv6 address is bracketed in both key and text, which keeps its colons apart from the one
    // before the port: "[::1]:9101".
    const struct
    {
        std::string PrintData;
        std::string Settings;
        Found Expected;
    } cases[] = {
        {"PCC=2|x", TargetBlock(kDefault), Destination("queue:Delta", "Delta")},
        {"x", TargetBlock(kInstalled, "Bravo"), Destination("queue:Bravo", "Bravo")},
        {"x", TargetBlock(kDialog), Destination("queue:Alpha", "Alpha")},
        {"x", NetworkTarget("127.0.0.1"), Destination("network:127.0.0.1:" + port, "127.0.0.1:" + port)},
        {"x", NetworkTarget("::1"), Destination("network:[::1]:" + port, "[::1]:" + port)},
        {"x", TargetBlock(kNetwork, "127.0.0.1||" + port),
         Destination("network:127.0.0.1:" + port, "127.0.0.1:" + port)},
        // The copy limit comes first, then the target.
        {"PCC=10000|x", TargetBlock(kParallel, "LPT1"), Refusal(kTooManyCopies, FailureReason::TooManyCopies)},
        {"PCC=10000|x", NetworkTarget("127.0.0.1", 25), Refusal(kTooManyCopies, FailureReason::TooManyCopies)},
        {"x", TargetBlock(kParallel, "LPT1"), Failure(kRawParallel, kUnsupported)},
        {"x", TargetBlock(kSerial, "9600|8|0|0|1"), Failure(kRawSerial, kUnsupported)},
        {"x", NetworkTarget("127.0.0.1", 25),
         Refusal("Pellora prints to network printers only on printer ports (" + port +
                     "). 127.0.0.1:25 is not one; an administrator can add ports with NetworkPrinterPorts in "
                     "plra.config.",
                 FailureReason::NetworkPortNotAllowed)},
        {"x", NetworkTarget("0.0.0.0"),
         Refusal("Pellora prints to network printers only at a single printer's address. 0.0.0.0:" + port +
                     " is an unspecified, multicast or broadcast address; give the printer's own address.",
                 FailureReason::NetworkAddressNotAllowed)},
        {"x", NetworkTarget(""),
         Failure("Could not connect to the network printer\".\r\nError: 1 - Host not found "
                 "(authoritative)",
                 FailureReason::NetworkUnreachable)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Find(c.PrintData, c.Settings), c.Expected) << c.Settings;
    }
}

// The checks run in the opposite order to those for raw jobs: 10000 copies for a network printer
// give the network message here, but the copy limit message there.
TEST_F(PrintDestinationTest, FileJobsFindTheirQueueOrTheirRefusal)
{
    // The second number in an entry's name is its copy count. In tooMany, b.txt alone exceeds the
    // limit, and that is enough to refuse the whole group although a.txt asks for one copy.
    const std::string one = BuildZip({{"1,1,a.txt", "a"}});
    const std::string tooMany = BuildZip({{"1,1,a.txt", "a"}, {"2,10000,b.txt", "b"}});
    const struct
    {
        std::string Archive;
        std::string Settings;
        Found Expected;
    } cases[] = {
        {one, TargetBlock(kDefault), Destination("queue:Delta", "Delta")},
        {one, TargetBlock(kInstalled, "Charlie-2_label.x"),
         Destination("queue:Charlie-2_label.x", "Charlie-2_label.x")},
        {one, TargetBlock(kDialog), Destination("queue:Alpha", "Alpha")},
        {tooMany, TargetBlock(kInstalled, "Bravo"), Refusal(kTooManyCopies, FailureReason::TooManyCopies)},
        // The target comes first, then the copy limit.
        {tooMany, NetworkTarget("127.0.0.1"), Failure(kFileNetwork, kUnsupported)},
        {one, TargetBlock(kParallel, "LPT1"), Failure(kFileParallel, kUnsupported)},
        {one, TargetBlock(kSerial, "9600|8|0|0|1"), Failure(kFileSerial, kUnsupported)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Find(c.Archive, c.Settings), c.Expected) << c.Settings;
    }
}

// Jobs for one printer share a lane whatever their target's kind; a queue and
// a network printer never do, even when the user reads the same text.
TEST_F(PrintDestinationTest, LanesAreSharedByPrinterNotByTarget)
{
    ClientJobGroup group(
        GroupMessage({GroupMember("x", TargetBlock(kInstalled, "Delta")), GroupMember("y", TargetBlock(kDefault)),
                      GroupMember("z", TargetBlock(kInstalled, "Bravo"))}));
    // Must run before key is used: member 1 names no printer, and resolving is what ties it to
    // Delta, the printer member 0 asks for by name.
    ResolveTargets(group, m_scheduler);
    const auto key = [&](std::size_t member) {
        return FindPrintDestination(group.ClientJobs()[member], m_ports).LaneKey();
    };
    EXPECT_EQ(key(0), key(1));
    EXPECT_NE(key(0), key(2));

    // A name's first address decides its lane; the user reads the name.
    const std::string port = std::to_string(kPrinterPort);
    const Found named = Find("x", TargetBlock(kNetwork, "localhost|10.9.9.9|" + port));
    EXPECT_EQ(named.Text, "localhost:" + port);
    // Whether localhost gives its IPv4 or its IPv6 address first depends on the machine, so either
    // loopback key is accepted.
    EXPECT_TRUE(named.Key == "network:127.0.0.1:" + port || named.Key == "network:[::1]:" + port) << named.Key;

    PrintDestination queue;
    queue.Queue = "127.0.0.1:" + port;
    PrintDestination network;
    network.Type = PrintDestination::Kind::Network;
    network.Network = {"127.0.0.1", kPrinterPort, {"127.0.0.1"}};
    EXPECT_EQ(queue.Text(), network.Text());
    EXPECT_NE(queue.LaneKey(), network.LaneKey());
}

// Every copy goes to the addresses found before the job was queued: the
// host is never looked up again.
TEST_F(PrintDestinationTest, JobPrintsAtTheAddressFoundWithoutAnotherLookup)
{
    CaptureListener printer;
    ClientJob job(JobMessage("PCC=2|label", NetworkTarget("127.0.0.1", printer.Port())));
    ResolveTarget(job, m_scheduler);
    // The listener's port need not be the one in m_ports, so this job gets a port list made from
    // that port; otherwise it could be refused before printing.
    PrintDestination destination = FindPrintDestination(job, *PrinterPorts::Parse(std::to_string(printer.Port())));
    // A name that has no address at all.
    destination.Network.Host = "printer.invalid";

    // Nothing raises this signal, so the job runs to its end.
    const StopSignal running;
    PrintJob(job, destination, running);

    // Each copy arrives on its own connection, so PCC=2 gives two, each holding "label" without
    // the prefix. The wait comes first so that the comparison does not look at an incomplete list.
    ASSERT_TRUE(printer.WaitForConnections(2));
    EXPECT_EQ(printer.Connections(), (std::vector<std::string>{"label", "label"}));
}
}  // namespace
}  // namespace pellora::test
