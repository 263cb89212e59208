#include "desktop/jobs/ClientJob.h"

#include <gtest/gtest.h>

#include <climits>

#include "common/Error.h"
#include "tests/support/ErrorText.h"
#include "tests/support/JobMessageBuilder.h"

namespace pellora::test
{
namespace
{
// Targets that need no installed printer.
const std::string kDialog = TargetBlock(5);
const std::string kNetwork = TargetBlock(4, "|10.0.0.7|9100");

struct DecodeCase
{
    const char* Name;
    std::string Message;
    bool Valid;
    PrintFileType FileType = PrintFileType::Raw;
    std::string PrintData;
    std::vector<FileCopies> Copies;
};

std::vector<FileCopies> RawCopies(std::int32_t count)
{
    return {{"", count}};
}

void ExpectDecodedAs(const DecodeCase& c, const ClientJob& job)
{
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(job.IsValidJob(), c.Valid);
    EXPECT_EQ(job.FileType(), c.FileType);
    EXPECT_EQ(job.PrintData(), c.PrintData);
    EXPECT_EQ(job.Copies(), c.Copies);
    EXPECT_EQ(job.PrintFileGroupDirectory(), "");
    EXPECT_FALSE(job.HasDecodingError());
}

TEST(ClientJob, DecodesThePrintData)
{
    const std::string zip = kZipSignatureBytes + std::string("\x14\x00rest of the archive", 21);
    const DecodeCase cases[] = {
        {"plain raw data", JobMessage("^XA^FDHello^FS^XZ", kDialog), true, PrintFileType::Raw, "^XA^FDHello^FS^XZ",
         RawCopies(1)},
        {"settings byte only", JobMessage("", kDialog), true, PrintFileType::Raw, "", RawCopies(1)},
        {"binary raw data", JobMessage(std::string("\x00\x1B@\xFF", 4), kDialog), true, PrintFileType::Raw,
         std::string("\x00\x1B@\xFF", 4), RawCopies(1)},
        // The copies prefix: digits and "|", which is not part of the data.
        {"copies prefix", JobMessage("PCC=3|DATA", kDialog), true, PrintFileType::Raw, "DATA", RawCopies(3)},
        {"copies with leading zeros", JobMessage("PCC=007|D", kDialog), true, PrintFileType::Raw, "D", RawCopies(7)},
        {"copies zero", JobMessage("PCC=0|D", kDialog), true, PrintFileType::Raw, "D", RawCopies(0)},
        {"largest copies", JobMessage("PCC=2147483647|D", kDialog), true, PrintFileType::Raw, "D", RawCopies(INT_MAX)},
        {"only the first separator goes", JobMessage("PCC=2||D|", kDialog), true, PrintFileType::Raw, "|D|",
         RawCopies(2)},
        // Without "|" the data starts at the byte that ended the digits.
        {"copies without separator", JobMessage("PCC=2X|D", kDialog), true, PrintFileType::Raw, "X|D", RawCopies(2)},
        {"copies up to the end of the region", JobMessage("PCC=12", kDialog), true, PrintFileType::Raw, "",
         RawCopies(12)},
        {"prefix in other letter case", JobMessage("pcc=3|D", kDialog), true, PrintFileType::Raw, "pcc=3|D",
         RawCopies(1)},
        {"prefix cut short", JobMessage("PCC", kDialog), true, PrintFileType::Raw, "PCC", RawCopies(1)},
        // The zip signature makes a file group whatever the target; the archive
        // is kept whole and not unpacked yet.
        {"file group for a network printer", JobMessage(zip, kNetwork), true, PrintFileType::PrintFileGroup, zip, {}},
        {"zip signature cut short", JobMessage(zip.substr(0, 3), kDialog), true, PrintFileType::Raw, zip.substr(0, 3),
         RawCopies(1)},
        // Trailing bytes of any kind change nothing.
        {"trailing bytes", JobMessage("PCC=3|DATA", kDialog, "trailing\x05PCC=9|"), true, PrintFileType::Raw, "DATA",
         RawCopies(3)},
        {"trailing job", JobMessage("DATA", kDialog, JobMessage("OTHER", kDialog)), true, PrintFileType::Raw, "DATA",
         RawCopies(1)},
        // Wrong magic.
        {"magic with byte 3", "cpj\x03" + GroupMember("DATA", kDialog), false, PrintFileType::Raw, "", {}},
        {"group magic", kGroupMagicBytes + GroupMember("DATA", kDialog), false, PrintFileType::Raw, "", {}},
        {"magic in capitals", "CPJ\x02" + GroupMember("DATA", kDialog), false, PrintFileType::Raw, "", {}},
        {"empty message", "", false, PrintFileType::Raw, "", {}},
        // No settings block.
        {"empty settings block", JobMessage("DATA", ""), false, PrintFileType::Raw, "", {}},
        {"unknown printer kind", JobMessage("DATA", TargetBlock(6)), false, PrintFileType::Raw, "", {}},
    };
    for (const DecodeCase& c : cases) {
        ExpectDecodedAs(c, ClientJob(c.Message));
    }
}

TEST(ClientJob, KeepsTheTargetOfTheSettingsBlock)
{
    const ClientJob job(JobMessage("DATA", TargetBlock(4, "printer.example|10.0.0.7|9100"), "|x|y"));
    ASSERT_TRUE(job.IsValidJob());
    EXPECT_EQ(job.Target().Kind, TargetKind::Network);
    EXPECT_EQ(job.NetworkPrinterDNSName(), "printer.example");
    EXPECT_EQ(job.NetworkPrinterIPAddr(), "");
    EXPECT_EQ(job.NetworkPrinterPort(), 9100);
    EXPECT_EQ(job.InstalledPrinterIndex(), 0);
    EXPECT_EQ(job.InstalledPrinterName(), "");

    const ClientJob serial(JobMessage("DATA", TargetBlock(3, "9600|8|0|0|1")));
    ASSERT_TRUE(serial.IsValidJob());
    EXPECT_EQ(serial.Target().Kind, TargetKind::Serial);
    EXPECT_EQ(serial.SerialPrinterBaudRate(), 9600);
    EXPECT_EQ(serial.SerialPrinterDataBits(), 8);
    EXPECT_EQ(serial.SerialPrinterStopBits(), 1);
    EXPECT_EQ(serial.SerialPrinterSerialPort(), "");
}

// A copies prefix that is no integer is an error, kept in the job until its
// target is resolved; the job then holds no print data.
TEST(ClientJob, KeepsTheErrorOfCopiesThatAreNoInteger)
{
    const std::pair<std::string, std::string> cases[] = {
        {"PCC=|DATA", "\"\" is an invalid integer"},
        {"PCC=", "\"\" is an invalid integer"},
        {"PCC=X|DATA", "\"\" is an invalid integer"},
        {"PCC=2147483648|DATA", "\"2147483648\" is an invalid integer"},
        {"PCC=99999999999999999999|DATA", "\"99999999999999999999\" is an invalid integer"},
    };
    for (const auto& c : cases) {
        // Whatever the target: whether an installed printer exists is only
        // known on resolution.
        for (const std::string& target : {kDialog, kNetwork, TargetBlock(0), TargetBlock(1, "Bravo")}) {
            const ClientJob job(JobMessage(c.first, target));
            EXPECT_TRUE(job.IsValidJob()) << "print data: " << c.first;
            ASSERT_TRUE(job.HasDecodingError()) << "print data: " << c.first;
            EXPECT_EQ(ErrorTextOf([&] { job.ThrowDecodingError(); }), c.second) << "print data: " << c.first;
            EXPECT_EQ(job.PrintData(), "");
            EXPECT_TRUE(job.Copies().empty());
        }
    }
}

// A target field that is no integer is kept the same way; the job is not valid.
TEST(ClientJob, KeepsTheErrorOfTargetFieldsThatAreNoInteger)
{
    for (const std::string& target : {TargetBlock(4, "host|10.0.0.1|91OO"), TargetBlock(3, "9600|8|none|0|1")}) {
        const ClientJob job(JobMessage("PCC=2|DATA", target));
        EXPECT_FALSE(job.IsValidJob()) << target;
        EXPECT_NE(ErrorTextOf([&] { job.ThrowDecodingError(); }), "") << target;
        EXPECT_EQ(job.PrintData(), "");
    }
    // A job without an error throws nothing.
    EXPECT_EQ(ErrorTextOf([] { ClientJob(JobMessage("PCC=2|DATA", kDialog)).ThrowDecodingError(); }), "");
}

TEST(ClientJob, RejectsLengthsThatDoNotFitTheMessage)
{
    const std::string body = "PCC=2|DATA" + kDialog;  // A = 10, B = 11
    const struct
    {
        const char* Name;
        std::string Message;
    } cases[] = {
        {"lengths cut off", kJobMagicBytes + Int32Bytes(10) + "\x0B"},
        {"magic only", kJobMagicBytes},
        {"negative print data length", kJobMagicBytes + JobBodyWithLengths(-1, 11, body)},
        {"lowest print data length", kJobMagicBytes + JobBodyWithLengths(INT_MIN, 11, body)},
        {"negative body length", kJobMagicBytes + JobBodyWithLengths(10, -1, body)},
        {"both negative", kJobMagicBytes + JobBodyWithLengths(-5, -1, body)},
        {"body shorter than print data", kJobMagicBytes + JobBodyWithLengths(11, 10, body)},
        {"body past the end", kJobMagicBytes + JobBodyWithLengths(10, 12, body)},
        {"largest body length", kJobMagicBytes + JobBodyWithLengths(10, INT_MAX, body)},
        {"largest lengths", kJobMagicBytes + JobBodyWithLengths(INT_MAX, INT_MAX, body)},
        {"print data past the end", kJobMagicBytes + JobBodyWithLengths(12, 12, body)},
        // Lengths that fit but leave no settings.
        {"print data fills the body", kJobMagicBytes + JobBodyWithLengths(11, 11, body)},
        {"empty body", kJobMagicBytes + JobBodyWithLengths(0, 0, body)},
    };
    for (const auto& c : cases) {
        const ExactBytes message(c.Message);
        const ClientJob job(message.View());
        EXPECT_FALSE(job.IsValidJob()) << c.Name;
        EXPECT_EQ(job.PrintData(), "") << c.Name;
        EXPECT_TRUE(job.Copies().empty()) << c.Name;
    }
}

// Every prefix of a message is decoded within the message; the job becomes
// valid exactly when its body is complete. Run under the sanitizers too.
TEST(ClientJob, DecodesEveryPrefixOfAMessageSafely)
{
    const std::string body = JobMessage("PCC=3|DATA", kNetwork);
    const std::string message = body + "trailing";
    for (std::size_t length = 0; length <= message.size(); ++length) {
        const ExactBytes prefix(std::string_view(message).substr(0, length));
        const ClientJob job(prefix.View());
        ASSERT_EQ(job.IsValidJob(), length >= body.size()) << "length " << length;
        if (job.IsValidJob()) {
            EXPECT_EQ(job.PrintData(), "DATA");
            EXPECT_EQ(job.Copies(), RawCopies(3));
        }
    }
}

// Every print data length from below zero to past the end: the region and the
// settings block move, but nothing is read outside the message.
TEST(ClientJob, DecodesEveryPrintDataLengthSafely)
{
    const std::string region = "PCC=3|DATA";
    const std::string body = region + kNetwork;
    const auto bodyLength = static_cast<std::int32_t>(body.size());
    for (std::int32_t length = -2; length <= bodyLength + 2; ++length) {
        const ExactBytes message(kJobMagicBytes + JobBodyWithLengths(length, bodyLength, body));
        const ClientJob job(message.View());
        // Only the true length leaves a settings block that starts with a
        // printer kind.
        EXPECT_EQ(job.IsValidJob(), length == static_cast<std::int32_t>(region.size())) << "length " << length;
    }
}

// The Default and Installed targets are only decoded here; resolving them
// against the printer list is tested in tests/desktop/printing.
TEST(ClientJob, DecodesAHeaderOnlyJobForTheDefaultPrinter)
{
    // The 12 header bytes with A = 0 and B = 1, then the settings byte 0.
    const std::string message = kJobMagicBytes + Int32Bytes(0) + Int32Bytes(1) + std::string(1, '\0');
    ASSERT_EQ(message.size(), 13U);
    const ClientJob job(message);
    ASSERT_TRUE(job.IsValidJob());
    EXPECT_EQ(job.FileType(), PrintFileType::Raw);
    EXPECT_EQ(job.PrintData(), "");
    EXPECT_EQ(job.Copies(), RawCopies(1));
    EXPECT_EQ(job.Target().Kind, TargetKind::Default);
    EXPECT_EQ(job.InstalledPrinterIndex(), 0);
    EXPECT_EQ(job.InstalledPrinterName(), "");
}

TEST(ClientJob, DecodesAJobForAnInstalledPrinterByItsName)
{
    const ClientJob job(JobMessage("PCC=2|DATA", TargetBlock(1, "Bravo"), "trailing"));
    ASSERT_TRUE(job.IsValidJob());
    EXPECT_EQ(job.Target().Kind, TargetKind::Installed);
    EXPECT_EQ(job.InstalledPrinterIndex(), 0);
    EXPECT_EQ(job.InstalledPrinterName(), "Bravo");
    EXPECT_EQ(job.PrintData(), "DATA");
    EXPECT_EQ(job.Copies(), RawCopies(2));
}

// Print data can be hundreds of megabytes: the job views it in the message.
TEST(ClientJob, ViewsThePrintDataInTheMessage)
{
    for (const std::string data : {"PCC=3|RAW DATA", "RAW DATA", "PK\x03\x04zip"}) {
        const std::string message = JobMessage(data, TargetBlock(5));
        const ClientJob job(std::string_view{message});
        ASSERT_TRUE(job.IsValidJob()) << data;
        const std::string_view printData = job.PrintData();
        EXPECT_TRUE(data.ends_with(printData)) << data;
        EXPECT_TRUE(printData.data() >= message.data() &&
                    printData.data() + printData.size() <= message.data() + message.size())
            << data;
    }
}

TEST(ClientJob, TakesTheResolvedPrinterAndCanBeMadeInvalid)
{
    ClientJob job(JobMessage("PCC=|DATA", TargetBlock(1, "Bravo")));
    job.SetInstalledPrinter(2, "Bravo");
    EXPECT_EQ(job.InstalledPrinterIndex(), 2);
    EXPECT_EQ(job.InstalledPrinterName(), "Bravo");

    // For a printer that is not installed: nothing of the job is left, not
    // even its decoding error.
    EXPECT_EQ(job.InvalidReason(), FailureReason::InvalidMessage);
    job.Invalidate(FailureReason::PrinterNameCase);
    EXPECT_EQ(job.InvalidReason(), FailureReason::PrinterNameCase);
    EXPECT_FALSE(job.IsValidJob());
    EXPECT_FALSE(job.HasDecodingError());
    EXPECT_EQ(job.PrintData(), "");
    EXPECT_TRUE(job.Copies().empty());
    EXPECT_EQ(job.Target(), PrinterTarget());
}
}  // namespace
}  // namespace pellora::test
