#include "desktop/jobs/TargetSettings.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

#include "tests/support/ErrorText.h"
#include "tests/support/JobMessageBuilder.h"

namespace pellora
{
// Readable failure output for the comparisons below.
void PrintTo(const PrinterTarget& t, std::ostream* out)
{
    *out << "{kind " << static_cast<int>(t.Kind) << ", installed " << t.InstalledPrinterIndex << " '"
         << t.InstalledPrinterName << "', network '" << t.NetworkPrinterDNSName << "' '" << t.NetworkPrinterIPAddr
         << "' " << t.NetworkPrinterPort << ", parallel '" << t.ParallelPrinterPort << "', serial '"
         << t.SerialPrinterSerialPort << "' " << t.SerialPrinterBaudRate << " " << t.SerialPrinterDataBits << " "
         << t.SerialPrinterFlowControl << " " << t.SerialPrinterParity << " " << t.SerialPrinterStopBits << "}";
}

namespace test
{
namespace
{
struct TargetCase
{
    std::string Block;
    std::optional<PrinterTarget> Expected;  // nothing: not a valid target
};

PrinterTarget Network(std::string host, std::string address, std::int32_t port)
{
    PrinterTarget t;
    t.Kind = TargetKind::Network;
    t.NetworkPrinterDNSName = std::move(host);
    t.NetworkPrinterIPAddr = std::move(address);
    t.NetworkPrinterPort = port;
    return t;
}

PrinterTarget Parallel(std::string port)
{
    PrinterTarget t;
    t.Kind = TargetKind::Parallel;
    t.ParallelPrinterPort = std::move(port);
    return t;
}

PrinterTarget Serial(std::int32_t baud, std::int32_t dataBits, std::int32_t flow, std::int32_t parity,
                     std::int32_t stopBits)
{
    PrinterTarget t;
    t.Kind = TargetKind::Serial;
    t.SerialPrinterBaudRate = baud;
    t.SerialPrinterDataBits = dataBits;
    t.SerialPrinterFlowControl = flow;
    t.SerialPrinterParity = parity;
    t.SerialPrinterStopBits = stopBits;
    return t;
}

PrinterTarget Dialog()
{
    PrinterTarget t;
    t.Kind = TargetKind::Dialog;
    return t;
}

PrinterTarget Default()
{
    PrinterTarget t;
    t.Kind = TargetKind::Default;
    return t;
}

// The installed printer as the message names it, not yet looked up.
PrinterTarget Installed(std::string name)
{
    PrinterTarget t;
    t.Kind = TargetKind::Installed;
    t.InstalledPrinterName = std::move(name);
    return t;
}

// Decoding reads the block alone; which installed printers exist is decided
// when the target is resolved (tests/desktop/printing/TargetResolutionTest).
TEST(DecodeTargetSettings, DecodesTheTargetOfTheBlock)
{
    const TargetCase cases[] = {
        // Network: exactly three items; the host name wins over the address.
        {TargetBlock(4, "|192.168.1.20|9100"), Network("", "192.168.1.20", 9100)},
        {TargetBlock(4, "printer.example|192.168.1.20|9100"), Network("printer.example", "", 9100)},
        {TargetBlock(4, "printer.example||515"), Network("printer.example", "", 515)},
        {TargetBlock(4, "\"odd|name\"|10.0.0.1|9100"), Network("odd|name", "", 9100)},
        {TargetBlock(4, "||-1"), Network("", "", -1)},
        {TargetBlock(4, "printer.example|9100"), std::nullopt},
        {TargetBlock(4, "printer.example|192.168.1.20|9100|"), std::nullopt},
        {TargetBlock(4, "a|b|9100|d"), std::nullopt},
        {TargetBlock(4), std::nullopt},
        // Parallel: at least four bytes, kept as they stand.
        {TargetBlock(2, "LPT"), std::nullopt},
        {TargetBlock(2), std::nullopt},
        {TargetBlock(2, "LPT1"), Parallel("LPT1")},
        {TargetBlock(2, "/dev/lp0"), Parallel("/dev/lp0")},
        // Serial: exactly five integers, in order; the port is not carried.
        {TargetBlock(3, "9600|8|0|0|1"), Serial(9600, 8, 0, 0, 1)},
        {TargetBlock(3, "115200|7|1|2|2"), Serial(115200, 7, 1, 2, 2)},
        {TargetBlock(3, "9600|8|0|0"), std::nullopt},
        {TargetBlock(3, "9600|8|0|0|1|"), std::nullopt},
        // Dialog and Default: the text is ignored.
        {TargetBlock(5), Dialog()},
        {TargetBlock(5, "Office|ignored|\"text"), Dialog()},
        {TargetBlock(0), Default()},
        {TargetBlock(0, "Bravo"), Default()},
        {TargetBlock(0, "x|y|z"), Default()},
        // Installed: the name byte for byte, whatever it holds; an unknown one
        // is only found out on resolution.
        {TargetBlock(1, "Bravo"), Installed("Bravo")},
        {TargetBlock(1, "\"Bravo\" |x"), Installed("\"Bravo\" |x")},
        {TargetBlock(1, std::string("Bravo\0", 6)), Installed(std::string("Bravo\0", 6))},
        {TargetBlock(1), Installed("")},
        // Unknown kinds and an empty block.
        {TargetBlock(6, "Office"), std::nullopt},
        {TargetBlock(0xFF), std::nullopt},
        {"", std::nullopt},
    };
    for (const TargetCase& c : cases) {
        EXPECT_EQ(DecodeTargetSettings(c.Block), c.Expected) << "block: " << c.Block;
    }
}

TEST(DecodeTargetSettings, RejectsItemsThatAreNoIntegers)
{
    const std::pair<std::string, std::string> cases[] = {
        {TargetBlock(4, "host|10.0.0.1|91OO"), "\"91OO\" is an invalid integer"},
        {TargetBlock(4, "host|10.0.0.1|"), "\"\" is an invalid integer"},
        {TargetBlock(4, "host|10.0.0.1|99999999999"), "\"99999999999\" is an invalid integer"},
        {TargetBlock(4, "host|10.0.0.1| 9100"), "\" 9100\" is an invalid integer"},
        {TargetBlock(3, "9600|8|none|0|1"), "\"none\" is an invalid integer"},
        {TargetBlock(3, "9600|8|0|0|"), "\"\" is an invalid integer"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ErrorTextOf([&] { (void)DecodeTargetSettings(c.first); }), c.second) << "block: " << c.first;
    }
}
}  // namespace
}  // namespace test
}  // namespace pellora
