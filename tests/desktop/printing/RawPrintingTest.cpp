#include "desktop/printing/RawPrinting.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <vector>

#include "common/StopSignal.h"
#include "common/TempFiles.h"
#include "desktop/jobs/ClientJob.h"
#include "desktop/printing/JobCancelled.h"
#include "desktop/printing/PrintDestination.h"
#include "desktop/printing/PrinterPorts.h"
#include "desktop/printing/SchedulerClient.h"
#include "desktop/printing/TargetResolution.h"
#include "tests/desktop/printing/JobEnds.h"
#include "tests/support/CaptureListener.h"
#include "tests/support/ErrorText.h"
#include "tests/support/FreePort.h"
#include "tests/support/JobMessageBuilder.h"
#include "tests/support/PrivateCupsd.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/SilentScheduler.h"
#include "tests/support/StopOnExit.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/support/WaitUntil.h"

namespace pellora::test
{
namespace
{
using Connections = std::vector<std::string>;

const std::string kConnectFailed = "Could not connect to the network printer.Connection Error: ";
const std::string kSocketError = "Could not connect to the network printer\".\r\nError: ";

// The refusal of a target on a port that is not among the printer ports.
std::string PortRefusal(const std::string& ports, const std::string& target)
{
    return "Pellora prints to network printers only on printer ports (" + ports + "). " + target +
           " is not one; an administrator can add ports with NetworkPrinterPorts in plra.config.";
}

// Jobs that nobody stops.
const StopSignal kRunning;

// The printer ports with the test listener's port added.
PrinterPorts PortsWith(std::uint16_t port)
{
    return PrinterPorts::Default().With(*PrinterPorts::Parse(std::to_string(port)));
}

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

// Checks the target, looks it up and sends, as a job to a network printer does.
void Send(std::int32_t copies, const std::string& host, std::int32_t port, std::string_view data,
          const PrinterPorts& ports, const NetworkTimeLimits& limits = {}, const StopSignal& stop = kRunning)
{
    SendRawToNetworkPrinter(copies, FindNetworkDestination(host, port, copies, ports), data, stop, limits);
}

const std::string kSchedulerTimedOut =
    "The printing service (CUPS) did not answer within 10 seconds, so the job was not printed.";

// A loopback listener on a port of the system's choosing, its receive buffer
// as small as asked (before listening, so connections take it over).
FileDescriptor Listen(std::uint16_t& port, int receiveBuffer = 0)
{
    FileDescriptor listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (receiveBuffer > 0) {
        ::setsockopt(listener.Get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener.Get(), 4) != 0 ||
        ::getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        throw std::system_error(errno, std::system_category(), "listen");
    }
    port = ntohs(address.sin_port);
    return listener;
}

// The next connection, or an invalid descriptor when none came in time.
FileDescriptor AcceptWithin(const FileDescriptor& listener, std::chrono::milliseconds patience)
{
    pollfd incoming{listener.Get(), POLLIN, 0};
    if (::poll(&incoming, 1, static_cast<int>(patience.count())) != 1) {
        return {};
    }
    return FileDescriptor(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
}

// A printer that takes the data slowly but steadily: 64 KiB at a time with a
// 5 ms pause between, so at most 12.8 MiB/s, and never silent for long.
class TricklingPrinter
{
public:
    TricklingPrinter() : m_listener(Listen(m_port)), m_thread([this] { Run(); }) {}
    ~TricklingPrinter() { m_thread.join(); }
    TricklingPrinter(const TricklingPrinter&) = delete;
    TricklingPrinter& operator=(const TricklingPrinter&) = delete;

    [[nodiscard]] std::uint16_t Port() const noexcept { return m_port; }

    // Once the sender has closed the connection (or none came in time).
    struct Reading
    {
        std::size_t Bytes = 0;
        std::chrono::milliseconds LongestPause{0};
    };
    Reading Finish()
    {
        m_thread.join();
        m_thread = std::thread([] {});
        return m_reading;
    }

private:
    void Run()
    {
        const FileDescriptor connection = AcceptWithin(m_listener, std::chrono::seconds(30));
        if (!connection.IsValid()) {
            return;
        }
        std::vector<char> buffer(std::size_t{64} << 10U);
        auto last = std::chrono::steady_clock::now();
        for (;;) {
            const ssize_t count = ::recv(connection.Get(), buffer.data(), buffer.size(), 0);
            if (count <= 0) {
                return;
            }
            const auto now = std::chrono::steady_clock::now();
            m_reading.LongestPause =
                std::max(m_reading.LongestPause, std::chrono::duration_cast<std::chrono::milliseconds>(now - last));
            last = now;
            m_reading.Bytes += static_cast<std::size_t>(count);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    std::uint16_t m_port = 0;
    FileDescriptor m_listener;
    Reading m_reading;
    std::thread m_thread;
};

// After a call that should have connected nowhere, one more copy proves it:
// the listener then has seen exactly that one connection.
void ExpectOnlyTheSentinelArrives(const CaptureListener& listener)
{
    Send(1, "127.0.0.1", listener.Port(), "sentinel", PortsWith(listener.Port()));
    ASSERT_TRUE(listener.WaitForConnections(1));
    EXPECT_EQ(listener.Connections(), Connections{"sentinel"});
    EXPECT_EQ(listener.AcceptedCount(), 1U);
}

// A private scheduler and a private temporary directory, with the program's
// private folder in it, so the temporary file numbers start at 1.
class RawPrintingTest : public ::testing::Test
{
protected:
    RawPrintingTest()
    {
        m_environment.Unset("TEMP").Unset("TMP").Set("TMPDIR", m_temp.Path().string()).Unset("XDG_RUNTIME_DIR");
    }

    // The program's private folder for job files.
    [[nodiscard]] static std::filesystem::path Jobs() { return GetPrivateTempDirectory(); }

    [[nodiscard]] static std::filesystem::path TempFile(int number)
    {
        return Jobs() / ("tmpfile" + std::to_string(number));
    }

    TemporaryDirectory m_temp;
    ScopedEnvironment m_environment;
    PrivateCupsd cups;
};

TEST_F(RawPrintingTest, OneCopyArrivesByteForByte)
{
    CaptureListener& label = cups.AddCaptureQueue("Label-1_x.y");
    const std::string data = BinaryData();

    PrintRawToPrinter(1, "Label-1_x.y", data, kRunning);

    ASSERT_TRUE(label.WaitForConnections(1)) << cups.ErrorLog();
    EXPECT_EQ(label.Connections(), Connections{data});
    // lpr handed a copy to the scheduler before it returned; ours is gone.
    EXPECT_TRUE(std::filesystem::is_empty(Jobs()));
}

TEST_F(RawPrintingTest, CopiesTravelInOneJob)
{
    CaptureListener& receipt = cups.AddCaptureQueue("Receipt");
    const std::string data = BinaryData();

    PrintRawToPrinter(3, "Receipt", data, kRunning);

    ASSERT_TRUE(receipt.WaitForConnections(1)) << cups.ErrorLog();
    EXPECT_EQ(receipt.Connections(), Connections{Repeat(data, 3)});
}

TEST_F(RawPrintingTest, SpacesInThePrinterNameBecomeUnderscores)
{
    CaptureListener& office = cups.AddCaptureQueue("Front_Office");

    PrintRawToPrinter(1, "Front Office", "^XA^XZ", kRunning);

    ASSERT_TRUE(office.WaitForConnections(1)) << cups.ErrorLog();
    EXPECT_EQ(office.Connections(), Connections{"^XA^XZ"});
}

TEST_F(RawPrintingTest, TemporaryFilesGoOnceLprReturnedAndTheirNumbersAreReused)
{
    CaptureListener& receipt = cups.AddCaptureQueue("Receipt");
    // Someone else's file keeps its name and its bytes.
    WriteFile(TempFile(1), "not ours");

    PrintRawToPrinter(1, "Receipt", "first", kRunning);
    PrintRawToPrinter(1, "Receipt", "second", kRunning);
    EXPECT_NE(ErrorTextOf([] { PrintRawToPrinter(1, "Missing", "failed", kRunning); }), "");

    ASSERT_TRUE(receipt.WaitForConnections(2)) << cups.ErrorLog();
    EXPECT_EQ(receipt.Connections(), (Connections{"first", "second"}));
    EXPECT_EQ(ReadFile(TempFile(1)), "not ours");
    EXPECT_FALSE(std::filesystem::exists(TempFile(2)));
    EXPECT_FALSE(std::filesystem::exists(TempFile(3)));
}

TEST_F(RawPrintingTest, PrinterNameIsOneArgumentWhateverItHolds)
{
    CaptureListener& receipt = cups.AddCaptureQueue("Receipt");

    // Through a shell this would run a second lpr (tabs are not turned into
    // underscores).
    const std::string message =
        ErrorTextOf([] { PrintRawToPrinter(1, "Nope;lpr\t-PReceipt\t/etc/hostname", "x", kRunning); });
    EXPECT_NE(message, "");

    PrintRawToPrinter(1, "Receipt", "only this", kRunning);
    ASSERT_TRUE(receipt.WaitForConnections(1)) << cups.ErrorLog();
    EXPECT_EQ(receipt.Connections(), Connections{"only this"});
}

TEST_F(RawPrintingTest, FailingLprRaisesItsOwnMessage)
{
    cups.AddCaptureQueue("Closed");
    cups.RejectJobs("Closed");

    EXPECT_EQ(ErrorTextOf([] { PrintRawToPrinter(1, "Missing", "x", kRunning); }),
              "lpr: Error - The printer or class does not exist.");
    const std::string rejected = ErrorTextOf([] { PrintRawToPrinter(1, "Closed", "x", kRunning); });
    EXPECT_NE(rejected.find("lpr: "), std::string::npos) << rejected;
    EXPECT_NE(rejected.find("not accepting jobs"), std::string::npos) << rejected;
}

TEST_F(RawPrintingTest, UnwritableTemporaryDirectoryCancelsTheJob)
{
    CaptureListener& receipt = cups.AddCaptureQueue("Receipt");
    ScopedEnvironment missing;
    missing.Set("TMPDIR", (m_temp / "missing").string());

    EXPECT_EQ(ErrorTextOf([] { PrintRawToPrinter(1, "Receipt", "x", kRunning); }),
              "PLRA could not create the temporary file to print. Cancelling job");
    EXPECT_EQ(receipt.AcceptedCount(), 0U);
}

TEST_F(RawPrintingTest, SchedulerThatIsDownFailsTheJobAndSaysSo)
{
    CaptureListener& receipt = cups.AddCaptureQueue("Receipt");
    cups.StopScheduler();

    const std::string message = ErrorTextOf([] { PrintRawToPrinter(1, "Receipt", "lost?", kRunning); });
    EXPECT_TRUE(message.starts_with("The printing service (CUPS) does not answer")) << message;

    // Nothing was queued behind the user's back: once the scheduler is back,
    // only a new job prints.
    cups.StartScheduler();
    PrintRawToPrinter(1, "Receipt", "after", kRunning);
    ASSERT_TRUE(receipt.WaitForConnections(1)) << cups.ErrorLog();
    EXPECT_EQ(receipt.Connections(), Connections{"after"});
}

TEST_F(RawPrintingTest, JobAcceptedBeforeTheSchedulerStoppedPrintsWhenItIsBack)
{
    CaptureListener& receipt = cups.AddCaptureQueue("Receipt");
    // A stopped queue keeps the accepted job in the spool.
    cups.StopQueue("Receipt");
    const std::string data = BinaryData();
    PrintRawToPrinter(2, "Receipt", data, kRunning);

    cups.StopScheduler();
    cups.StartScheduler();
    EXPECT_EQ(receipt.AcceptedCount(), 0U);
    cups.StartQueue("Receipt");

    ASSERT_TRUE(receipt.WaitForConnections(1)) << cups.ErrorLog();
    EXPECT_EQ(receipt.Connections(), Connections{Repeat(data, 2)});
}

// Jobs decoded from the message bytes and resolved, as the router hands them
// over, with the test's own settings file.
class RawJobTest : public RawPrintingTest
{
protected:
    RawJobTest()
    {
        m_environment.Set("HOME", m_home.Path().string()).Unset("SUDO_USER").Unset("INSTALL_PKG_SESSION_ID");
        std::filesystem::create_directories(m_home / ".corvessa" / "plra");
    }

    // NetworkPrinterPorts in plra.config.
    void ConfigurePorts(const std::string& value) const
    {
        WriteFile(m_home / ".corvessa" / "plra" / "plra.config",
                  "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<CONFIG NetworkPrinterPorts=\"" + value + "\"/>\n");
    }

    // What the program left in its private folder.
    [[nodiscard]] static std::vector<std::string> ProgramTemporaryFiles()
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(Jobs())) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    [[nodiscard]] static std::string NetworkTarget(std::uint16_t port, const std::string& host = "127.0.0.1")
    {
        return TargetBlock(4, "|" + host + "|" + std::to_string(port));
    }

    void Print(const std::string& printData, const std::string& settings)
    {
        ClientJob job(JobMessage(printData, settings));
        ResolveTarget(job, m_scheduler);
        ASSERT_TRUE(job.IsValidJob());
        PrintJob(job, FindPrintDestination(job), kRunning);
    }

    TemporaryDirectory m_home;
    SchedulerClient m_scheduler;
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
    ResolveTarget(job, m_scheduler);
    ASSERT_TRUE(job.IsValidJob());
    job.SetInstalledPrinter(1, "Chosen");
    PrintJob(job, FindPrintDestination(job), kRunning);

    ASSERT_TRUE(chosen.WaitForConnections(1)) << cups.ErrorLog();
    EXPECT_EQ(chosen.Connections(), Connections{"dialog data"});
}

TEST_F(RawJobTest, NetworkTargetOnAPortAddedInTheSettingsGetsOneConnectionPerCopy)
{
    CaptureListener printer;
    ConfigurePorts("9100-9109," + std::to_string(printer.Port()));

    Print("PCC=3|" + BinaryData(), NetworkTarget(printer.Port()));

    ASSERT_TRUE(printer.WaitForConnections(3));
    EXPECT_EQ(printer.Connections(), Connections(3, BinaryData()));
    EXPECT_TRUE(ProgramTemporaryFiles().empty());
}

TEST_F(RawJobTest, PrinterOnPort9100GetsTheJobByteForByteWithoutSettings)
{
    std::optional<CaptureListener> printer;
    try {
        printer.emplace(CaptureListener::Mode::Capture, 9100);
    } catch (const std::system_error& error) {
        GTEST_SKIP() << "127.0.0.1:9100 is taken here: " << error.what();
    }

    Print("PCC=2|" + BinaryData(), NetworkTarget(9100));

    ASSERT_TRUE(printer->WaitForConnections(2));
    EXPECT_EQ(printer->Connections(), Connections(2, BinaryData()));
}

TEST_F(RawJobTest, NetworkTargetOnAnyOtherPortIsRefusedAndReceivesNothing)
{
    CaptureListener service;  // a local service that is no printer
    const std::string port = std::to_string(service.Port());
    const struct
    {
        std::string Setting;  // empty: no settings file
        std::string Host;
        std::string Ports;
    } cases[] = {
        {"", "127.0.0.1", "9100-9109"},
        {"6101", "127.0.0.1", "9100-9109,6101"},
        {"not ports", "localhost", "9100-9109"},
        {port + "-1", "::1", "9100-9109"},  // a range that runs backwards is no range
    };
    for (const auto& c : cases) {
        if (!c.Setting.empty()) {
            ConfigurePorts(c.Setting);
        }
        const std::string target = (c.Host == "::1" ? "[::1]" : c.Host) + ":" + port;
        EXPECT_EQ(ErrorTextOf([&] { Print("FLUSHALL\r\n", NetworkTarget(service.Port(), c.Host)); }),
                  PortRefusal(c.Ports, target))
            << c.Setting;
    }
    EXPECT_EQ(service.AcceptedCount(), 0U);
}

TEST_F(RawJobTest, MoreCopiesThanTheSchedulerPrintsAreRefusedForEveryTarget)
{
    CaptureListener& label = cups.AddCaptureQueue("Label");
    cups.SetDefault("Label");
    CaptureListener printer;
    ConfigurePorts(std::to_string(printer.Port()));
    for (const std::string& settings : {TargetBlock(0), TargetBlock(1, "Label"), NetworkTarget(printer.Port())}) {
        EXPECT_EQ(ErrorTextOf([&] { Print("PCC=10000|x", settings); }),
                  "Pellora prints at most 9,999 copies of a document; this job asks for 10000. Send fewer copies.");
    }
    EXPECT_EQ(printer.AcceptedCount(), 0U);
    EXPECT_TRUE(ProgramTemporaryFiles().empty());
    EXPECT_EQ(label.AcceptedCount(), 0U);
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

    Send(3, "127.0.0.1", printer.Port(), data, PortsWith(printer.Port()));

    ASSERT_TRUE(printer.WaitForConnections(3));
    EXPECT_EQ(printer.Connections(), Connections(3, data));
}

TEST(NetworkPrinterTest, HostNameIsResolved)
{
    CaptureListener printer;

    Send(1, "localhost", printer.Port(), "by name", PortsWith(printer.Port()));

    ASSERT_TRUE(printer.WaitForConnections(1));
    EXPECT_EQ(printer.Connections(), Connections{"by name"});
}

TEST(NetworkPrinterTest, NoCopiesMeansNoConnection)
{
    for (const std::int32_t copies : {0, -1}) {
        CaptureListener printer;
        Send(copies, "127.0.0.1", printer.Port(), "data", PortsWith(printer.Port()));
        ExpectOnlyTheSentinelArrives(printer);
    }
}

TEST(NetworkPrinterTest, RefusedConnectionGivesTheConnectError)
{
    const RefusingPort port;
    const RaisedFailure failure =
        FailureRaisedBy([&] { Send(2, "127.0.0.1", port.Port(), "data", PortsWith(port.Port())); });
    EXPECT_EQ(failure.Message, kConnectFailed + std::to_string(ECONNREFUSED));
    // The page reads a sentence that names the printer.
    EXPECT_EQ(failure.PageMessage, "Could not connect to the network printer 127.0.0.1:" + std::to_string(port.Port()) +
                                       ": " + std::strerror(ECONNREFUSED));
    EXPECT_EQ(failure.Reason, FailureReason::NetworkRefused);
}

TEST(NetworkPrinterTest, EmptyHostGivesTheSocketErrorAndPortsOutOfRangeAreNoPrinterPorts)
{
    CaptureListener printer;
    const PrinterPorts ports = PortsWith(printer.Port());
    // Not "this machine".
    const RaisedFailure noHost = FailureRaisedBy([&] { Send(1, "", printer.Port(), "data", ports); });
    EXPECT_EQ(noHost.Message.rfind(kSocketError, 0), 0U) << noHost.Message;
    EXPECT_EQ(noHost.Reason, FailureReason::NetworkUnreachable);
    // The resolver would cut a number past 65535 down to another port.
    for (const std::int32_t port : {70000, 65536 + printer.Port(), -1, 0}) {
        const RaisedFailure failure = FailureRaisedBy([&] { Send(1, "127.0.0.1", port, "data", ports); });
        EXPECT_EQ(failure.Message, PortRefusal(ports.Text(), "127.0.0.1:" + std::to_string(port)));
        EXPECT_EQ(failure.Reason, FailureReason::NetworkPortNotAllowed);
    }
    ExpectOnlyTheSentinelArrives(printer);
}

TEST(NetworkPrinterTest, AddressesOfNoSingleHostAreRefusedAndReceiveNothing)
{
    // 0.0.0.0 and :: reach a listener on this machine's loopback.
    CaptureListener printer;
    const PrinterPorts ports = PortsWith(printer.Port());
    const std::string port = std::to_string(printer.Port());
    const struct
    {
        std::string Host;
        std::string Target;
    } cases[] = {
        {"0.0.0.0", "0.0.0.0:" + port},
        {"0", "0:" + port + " (0.0.0.0)"},
        {"::", "[::]:" + port},
        {"::ffff:0.0.0.0", "[::ffff:0.0.0.0]:" + port},
        {"224.0.0.1", "224.0.0.1:" + port},
        {"ff02::1", "[ff02::1]:" + port},
        {"255.255.255.255", "255.255.255.255:" + port},
    };
    for (const auto& c : cases) {
        const RaisedFailure failure = FailureRaisedBy([&] { Send(3, c.Host, printer.Port(), "data", ports); });
        EXPECT_EQ(failure.Message,
                  "Pellora prints to network printers only at a single printer's address. " + c.Target +
                      " is an unspecified, multicast or broadcast address; give the printer's own address.")
            << c.Host;
        EXPECT_EQ(failure.Reason, FailureReason::NetworkAddressNotAllowed) << c.Host;
    }
    ExpectOnlyTheSentinelArrives(printer);
}

TEST(NetworkPrinterTest, PrinterThatNeverReadsEndsTheJobOnceTheWriteStalls)
{
    // Listens but never accepts: the system completes the connection and
    // takes bytes until its buffers are full, then nothing moves.
    const std::uint16_t port = FreePort();
    const FileDescriptor silent = HoldPort(port);
    const std::string data(64U << 20U, 'x');

    const auto start = std::chrono::steady_clock::now();
    const RaisedFailure failure =
        FailureRaisedBy([&] { Send(2, "127.0.0.1", port, data, PortsWith(port), {std::chrono::milliseconds(300)}); });

    EXPECT_EQ(failure.Message, kSocketError + std::to_string(ETIMEDOUT) + " - " + std::strerror(ETIMEDOUT));
    EXPECT_EQ(failure.PageMessage, "The network printer 127.0.0.1:" + std::to_string(port) +
                                       " stopped taking data: " + std::strerror(ETIMEDOUT));
    EXPECT_EQ(failure.Reason, FailureReason::NetworkStalled);
    // A generous bound, only to tell a stall limit from a hang.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(kNetworkWriteStallLimit, std::chrono::seconds(30));
}

TEST(NetworkPrinterTest, PeerThatResetsEndsTheJobWithTheSocketError)
{
    CaptureListener printer(CaptureListener::Mode::ResetAfterFirstBytes);
    // Far more than the socket buffers hold, so the write is still going on
    // when the reset arrives, however the threads are scheduled.
    const std::string data(32U << 20U, 'x');

    const std::string message =
        ErrorTextOf([&] { Send(3, "127.0.0.1", printer.Port(), data, PortsWith(printer.Port())); });

    EXPECT_EQ(message.rfind(kSocketError, 0), 0U) << message;
    EXPECT_TRUE(message.ends_with(std::to_string(ECONNRESET) + " - " + std::strerror(ECONNRESET)) ||
                message.ends_with(std::to_string(EPIPE) + " - " + std::strerror(EPIPE)))
        << message;
    // The first failure ends the job: no second connection.
    EXPECT_EQ(printer.AcceptedCount(), 1U);
}

// A printer that accepts and never reads (out of labels): the write stalls
// once the buffers are full. A stop request ends the job at once, long before
// the 30 s stall limit.
TEST(NetworkPrinterTest, StopAbandonsAWriteToAPrinterThatNeverReads)
{
    std::uint16_t port = 0;
    const FileDescriptor listener = Listen(port, 4096);
    const std::string data(64U << 20U, 'x');
    StopSignal stop;
    auto sending = std::async(std::launch::async, [&] {
        return JobEnd([&] { Send(1, "127.0.0.1", port, data, PortsWith(port), {}, stop); });
    });
    const StopOnExit release{stop};

    // The job is writing once bytes wait, unread, at the printer.
    const FileDescriptor connection = AcceptWithin(listener, std::chrono::seconds(15));
    ASSERT_TRUE(connection.IsValid());
    ASSERT_TRUE(WaitUntil(
        [&] {
            int waiting = 0;
            return ::ioctl(connection.Get(), FIONREAD, &waiting) == 0 && waiting > 0;
        },
        std::chrono::seconds(15)));
    stop.Request();
    // Generous, and still far below the stall limit.
    ASSERT_EQ(sending.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(sending.get(), kCancelled);
}

TEST(NetworkPrinterTest, StopRequestedBeforehandConnectsNowhere)
{
    CaptureListener printer;
    StopSignal stop;
    stop.Request();
    EXPECT_EQ(JobEnd([&] { Send(2, "127.0.0.1", printer.Port(), "data", PortsWith(printer.Port()), {}, stop); }),
              kCancelled);
    ExpectOnlyTheSentinelArrives(printer);
}

// A printer that keeps taking the data, too slowly for its size, is cut off
// by the copy's total time (the stall limit plus a share per MiB, scaled down
// here), though it never pauses for as long as the stall limit.
TEST(NetworkPrinterTest, TricklingPrinterIsCutOffByTheTotalTime)
{
    TricklingPrinter printer;
    // 64 MiB take the printer at least 5 s; the copy may take 3 s and 64 ms.
    const std::string data(64U << 20U, 'x');
    const NetworkTimeLimits limits{std::chrono::seconds(3), std::chrono::milliseconds(1)};

    const std::string message =
        ErrorTextOf([&] { Send(1, "127.0.0.1", printer.Port(), data, PortsWith(printer.Port()), limits); });

    EXPECT_EQ(message, kSocketError + std::to_string(ETIMEDOUT) + " - " + std::strerror(ETIMEDOUT));
    const TricklingPrinter::Reading reading = printer.Finish();
    EXPECT_GT(reading.Bytes, 0U);
    EXPECT_LT(reading.Bytes, data.size());
    // It kept reading all along: the stall limit never came into it.
    EXPECT_LT(reading.LongestPause, limits.Stall / 2);
}

// lpr talking to a scheduler that never answers would wait for ever: it is
// ended at the scheduler's time limit, or at once by a stop request, and the
// job's temporary file goes either way.
TEST(LprLimitTest, LprToASilentSchedulerEndsAtTheTimeLimitOrTheStop)
{
    const struct
    {
        const char* Name;
        bool Stop;
        std::string End;
    } cases[] = {
        {"stop", true, kCancelled},
        {"time limit", false, kSchedulerTimedOut},
    };
    for (const auto& c : cases) {
        const TemporaryDirectory directory;
        const TemporaryDirectory temp;
        const SilentScheduler scheduler((directory / "cups.sock").string());
        ScopedEnvironment environment;
        environment.Set("CUPS_SERVER", (directory / "cups.sock").string())
            .Set("HOME", directory.Path().string())
            .Unset("TEMP")
            .Unset("TMP")
            .Set("TMPDIR", temp.Path().string())
            .Unset("XDG_RUNTIME_DIR");
        StopSignal stop;
        const auto start = std::chrono::steady_clock::now();
        auto printing = std::async(std::launch::async,
                                   [&] { return JobEnd([&] { PrintRawToPrinter(1, "Receipt", "data", stop); }); });
        const StopOnExit release{stop};
        if (c.Stop) {
            // lpr is waiting for the scheduler once it is connected.
            ASSERT_TRUE(WaitUntil([&] { return scheduler.AcceptedCount() > 0; }, std::chrono::seconds(15))) << c.Name;
            stop.Request();
            ASSERT_EQ(printing.wait_for(std::chrono::seconds(5)), std::future_status::ready) << c.Name;
        }
        EXPECT_EQ(printing.get(), c.End) << c.Name;
        // Only to tell the limit from a hang.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << c.Name;
        EXPECT_TRUE(std::filesystem::is_empty(GetPrivateTempDirectory())) << c.Name;
    }
}
}  // namespace
}  // namespace pellora::test
