#include "desktop/printing/RawPrinting.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "desktop/jobs/ClientJob.h"
#include "desktop/printing/PrinterLayer.h"
#include "desktop/printing/TargetResolution.h"
#include "tests/support/CaptureListener.h"
#include "tests/support/ErrorText.h"
#include "tests/support/JobMessageBuilder.h"
#include "tests/support/PrivateCupsd.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TemporaryDirectory.h"

namespace pellora::test
{
namespace
{
using Connections = std::vector<std::string>;

const std::string kConnectFailed = "Could not connect to the network printer.Connection Error: ";
const std::string kSocketError = "Could not connect to the network printer\".\r\nError: ";

// Printer commands are bytes, not text: every byte value, NUL and 0xFF included.
std::string BinaryData()
{
    std::string bytes;
    for (int round = 0; round < 2; ++round) {
        for (int value = 0; value < 256; ++value) {
            bytes.push_back(static_cast<char>(value));
        }
    }
    return bytes;
}

std::string Repeat(const std::string& bytes, int times)
{
    std::string result;
    for (int i = 0; i < times; ++i) {
        result += bytes;
    }
    return result;
}

// After a call that should have connected nowhere, one more copy proves it:
// the listener then has seen exactly that one connection.
void ExpectOnlyTheSentinelArrives(const CaptureListener& listener)
{
    SendRawToNetworkPrinter(1, "127.0.0.1", listener.Port(), "sentinel");
    ASSERT_TRUE(listener.WaitForConnections(1));
    EXPECT_EQ(listener.Connections(), Connections{"sentinel"});
    EXPECT_EQ(listener.AcceptedCount(), 1U);
}

// A private scheduler and a private temporary directory, so the temporary
// file numbers start at 1.
class RawPrintingTest : public ::testing::Test
{
protected:
    RawPrintingTest() { m_environment.Unset("TEMP").Unset("TMP").Set("TMPDIR", m_temp.Path().string()); }

    [[nodiscard]] std::filesystem::path TempFile(int number) const
    {
        return m_temp / ("tmpfile" + std::to_string(number));
    }

    TemporaryDirectory m_temp;
    ScopedEnvironment m_environment;
    PrivateCupsd cups;
};

TEST_F(RawPrintingTest, OneCopyArrivesByteForByte)
{
    CaptureListener& label = cups.AddCaptureQueue("Label-1_x.y");
    const std::string data = BinaryData();

    PrintRawToPrinter(1, "Label-1_x.y", data);

    ASSERT_TRUE(label.WaitForConnections(1)) << cups.ErrorLog();
    EXPECT_EQ(label.Connections(), Connections{data});
    // The file handed to lpr stays behind.
    EXPECT_EQ(ReadFile(TempFile(1)), data);
}

TEST_F(RawPrintingTest, CopiesTravelInOneJob)
{
    CaptureListener& receipt = cups.AddCaptureQueue("Receipt");
    const std::string data = BinaryData();

    PrintRawToPrinter(3, "Receipt", data);

    ASSERT_TRUE(receipt.WaitForConnections(1)) << cups.ErrorLog();
    EXPECT_EQ(receipt.Connections(), Connections{Repeat(data, 3)});
}

TEST_F(RawPrintingTest, SpacesInThePrinterNameBecomeUnderscores)
{
    CaptureListener& office = cups.AddCaptureQueue("Front_Office");

    PrintRawToPrinter(1, "Front Office", "^XA^XZ");

    ASSERT_TRUE(office.WaitForConnections(1)) << cups.ErrorLog();
    EXPECT_EQ(office.Connections(), Connections{"^XA^XZ"});
}

TEST_F(RawPrintingTest, NextJobTakesTheNextTemporaryFile)
{
    CaptureListener& receipt = cups.AddCaptureQueue("Receipt");

    PrintRawToPrinter(1, "Receipt", "first");
    PrintRawToPrinter(1, "Receipt", "second");

    ASSERT_TRUE(receipt.WaitForConnections(2)) << cups.ErrorLog();
    EXPECT_EQ(receipt.Connections(), (Connections{"first", "second"}));
    EXPECT_EQ(ReadFile(TempFile(1)), "first");
    EXPECT_EQ(ReadFile(TempFile(2)), "second");
}

TEST_F(RawPrintingTest, PrinterNameIsOneArgumentWhateverItHolds)
{
    CaptureListener& receipt = cups.AddCaptureQueue("Receipt");

    // Through a shell this would run a second lpr (tabs are not turned into
    // underscores).
    const std::string message = ErrorTextOf([] { PrintRawToPrinter(1, "Nope;lpr\t-PReceipt\t/etc/hostname", "x"); });
    EXPECT_NE(message, "");

    PrintRawToPrinter(1, "Receipt", "only this");
    ASSERT_TRUE(receipt.WaitForConnections(1)) << cups.ErrorLog();
    EXPECT_EQ(receipt.Connections(), Connections{"only this"});
}

TEST_F(RawPrintingTest, FailingLprRaisesItsOwnMessage)
{
    cups.AddCaptureQueue("Closed");
    cups.RejectJobs("Closed");

    EXPECT_EQ(ErrorTextOf([] { PrintRawToPrinter(1, "Missing", "x"); }),
              "lpr: Error - The printer or class does not exist.");
    const std::string rejected = ErrorTextOf([] { PrintRawToPrinter(1, "Closed", "x"); });
    EXPECT_NE(rejected.find("lpr: "), std::string::npos) << rejected;
    EXPECT_NE(rejected.find("not accepting jobs"), std::string::npos) << rejected;
}

TEST_F(RawPrintingTest, UnwritableTemporaryDirectoryCancelsTheJob)
{
    CaptureListener& receipt = cups.AddCaptureQueue("Receipt");
    ScopedEnvironment missing;
    missing.Set("TMPDIR", (m_temp / "missing").string());

    EXPECT_EQ(ErrorTextOf([] { PrintRawToPrinter(1, "Receipt", "x"); }),
              "PLRA could not create the temporary file to print. Cancelling job");
    EXPECT_EQ(receipt.AcceptedCount(), 0U);
}

TEST_F(RawPrintingTest, SchedulerThatIsDownFailsTheJobAndSaysSo)
{
    CaptureListener& receipt = cups.AddCaptureQueue("Receipt");
    cups.StopScheduler();

    const std::string message = ErrorTextOf([] { PrintRawToPrinter(1, "Receipt", "lost?"); });
    EXPECT_TRUE(message.starts_with("The printing service (CUPS) does not answer")) << message;

    // Nothing was queued behind the user's back: once the scheduler is back,
    // only a new job prints.
    cups.StartScheduler();
    PrintRawToPrinter(1, "Receipt", "after");
    ASSERT_TRUE(receipt.WaitForConnections(1)) << cups.ErrorLog();
    EXPECT_EQ(receipt.Connections(), Connections{"after"});
}

TEST_F(RawPrintingTest, JobAcceptedBeforeTheSchedulerStoppedPrintsWhenItIsBack)
{
    CaptureListener& receipt = cups.AddCaptureQueue("Receipt");
    // A stopped queue keeps the accepted job in the spool.
    cups.StopQueue("Receipt");
    const std::string data = BinaryData();
    PrintRawToPrinter(2, "Receipt", data);

    cups.StopScheduler();
    cups.StartScheduler();
    EXPECT_EQ(receipt.AcceptedCount(), 0U);
    cups.StartQueue("Receipt");

    ASSERT_TRUE(receipt.WaitForConnections(1)) << cups.ErrorLog();
    EXPECT_EQ(receipt.Connections(), Connections{Repeat(data, 2)});
}

// Jobs decoded from the message bytes and resolved, as the router hands them
// over.
class RawJobTest : public RawPrintingTest
{
protected:
    void Print(const std::string& printData, const std::string& settings)
    {
        ClientJob job(JobMessage(printData, settings));
        ResolveTarget(job, layer);
        ASSERT_TRUE(job.IsValidJob());
        PrintRawJob(job);
    }

    PrinterLayer layer;
};

TEST_F(RawJobTest, DefaultTargetPrintsOnTheDefaultPrinter)
{
    CaptureListener& alpha = cups.AddCaptureQueue("Alpha");
    CaptureListener& label = cups.AddCaptureQueue("Label-1_x.y");
    cups.SetDefault("Label-1_x.y");

    Print("PCC=2|" + BinaryData(), TargetBlock(0));

    ASSERT_TRUE(label.WaitForConnections(1)) << cups.ErrorLog();
    EXPECT_EQ(label.Connections(), Connections{Repeat(BinaryData(), 2)});
    EXPECT_EQ(alpha.AcceptedCount(), 0U);
}

TEST_F(RawJobTest, InstalledTargetPrintsOnThatPrinter)
{
    CaptureListener& alpha = cups.AddCaptureQueue("Alpha");
    CaptureListener& label = cups.AddCaptureQueue("Label-1_x.y");
    cups.SetDefault("Alpha");

    Print("^XA^FDhello^FS^XZ", TargetBlock(1, "Label-1_x.y"));

    ASSERT_TRUE(label.WaitForConnections(1)) << cups.ErrorLog();
    EXPECT_EQ(label.Connections(), Connections{"^XA^FDhello^FS^XZ"});
    EXPECT_EQ(alpha.AcceptedCount(), 0U);
}

TEST_F(RawJobTest, DialogTargetPrintsOnTheChosenPrinter)
{
    cups.AddCaptureQueue("Alpha");
    CaptureListener& chosen = cups.AddCaptureQueue("Chosen");
    cups.SetDefault("Alpha");

    ClientJob job(JobMessage("dialog data", TargetBlock(5, "ignored")));
    ResolveTarget(job, layer);
    ASSERT_TRUE(job.IsValidJob());
    job.SetInstalledPrinter(1, "Chosen");
    PrintRawJob(job);

    ASSERT_TRUE(chosen.WaitForConnections(1)) << cups.ErrorLog();
    EXPECT_EQ(chosen.Connections(), Connections{"dialog data"});
}

TEST_F(RawJobTest, NetworkTargetGetsOneConnectionPerCopy)
{
    CaptureListener printer;

    Print("PCC=3|" + BinaryData(), TargetBlock(4, "|127.0.0.1|" + std::to_string(printer.Port())));

    ASSERT_TRUE(printer.WaitForConnections(3));
    EXPECT_EQ(printer.Connections(), Connections(3, BinaryData()));
}

TEST_F(RawJobTest, PortTargetsAreRefused)
{
    const struct
    {
        std::string Settings;
        std::string Message;
    } cases[] = {
        {TargetBlock(2, "LPT1"),
         "Direct printing to LPT port is not supported. Use CUPS to install the LPT printer and then specify the "
         "assigned printer name instead of the LPT port number."},
        {TargetBlock(3, "9600|8|0|0|1"),
         "Direct printing to Serial port (RS232) is not supported. Use CUPS to install the Serial (RS232) printer "
         "and then specify the assigned printer name instead of the Serial port info."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ErrorTextOf([&] { Print("data", c.Settings); }), c.Message);
    }
}

TEST(NetworkPrinterTest, EachCopyOnAConnectionOfItsOwn)
{
    CaptureListener printer;
    // Larger than the socket buffers, so the write goes out in many pieces.
    const std::string data = Repeat(BinaryData(), 8192);

    SendRawToNetworkPrinter(3, "127.0.0.1", printer.Port(), data);

    ASSERT_TRUE(printer.WaitForConnections(3));
    EXPECT_EQ(printer.Connections(), Connections(3, data));
}

TEST(NetworkPrinterTest, HostNameIsResolved)
{
    CaptureListener printer;

    SendRawToNetworkPrinter(1, "localhost", printer.Port(), "by name");

    ASSERT_TRUE(printer.WaitForConnections(1));
    EXPECT_EQ(printer.Connections(), Connections{"by name"});
}

TEST(NetworkPrinterTest, NoCopiesMeansNoConnection)
{
    for (const std::int32_t copies : {0, -1}) {
        CaptureListener printer;
        SendRawToNetworkPrinter(copies, "127.0.0.1", printer.Port(), "data");
        ExpectOnlyTheSentinelArrives(printer);
    }
}

TEST(NetworkPrinterTest, RefusedConnectionGivesTheConnectError)
{
    const RefusingPort port;
    EXPECT_EQ(ErrorTextOf([&] { SendRawToNetworkPrinter(2, "127.0.0.1", port.Port(), "data"); }),
              kConnectFailed + std::to_string(ECONNREFUSED));
}

TEST(NetworkPrinterTest, AddressTheSocketLayerRejectsGivesTheSocketError)
{
    CaptureListener printer;
    const struct
    {
        std::string Address;
        std::int32_t Port;
    } cases[] = {
        {"127.0.0.1", 70000},  // no such TCP port
        {"127.0.0.1", -1},
        {"", printer.Port()},  // not "this machine"
    };
    for (const auto& c : cases) {
        const std::string message = ErrorTextOf([&] { SendRawToNetworkPrinter(1, c.Address, c.Port, "data"); });
        EXPECT_EQ(message.rfind(kSocketError, 0), 0U) << c.Address << ":" << c.Port << " gave " << message;
    }
    ExpectOnlyTheSentinelArrives(printer);
}

TEST(NetworkPrinterTest, PeerThatResetsEndsTheJobWithTheSocketError)
{
    CaptureListener printer(CaptureListener::Mode::ResetAfterFirstBytes);
    // Far more than the socket buffers hold, so the write is still going on
    // when the reset arrives, however the threads are scheduled.
    const std::string data(32U << 20U, 'x');

    const std::string message = ErrorTextOf([&] { SendRawToNetworkPrinter(3, "127.0.0.1", printer.Port(), data); });

    EXPECT_EQ(message.rfind(kSocketError, 0), 0U) << message;
    EXPECT_TRUE(message.ends_with(std::to_string(ECONNRESET) + " - " + std::strerror(ECONNRESET)) ||
                message.ends_with(std::to_string(EPIPE) + " - " + std::strerror(EPIPE)))
        << message;
    // The first failure ends the job: no second connection.
    EXPECT_EQ(printer.AcceptedCount(), 1U);
}
}  // namespace
}  // namespace pellora::test
