/*
 * Checks both ends of the message format together: JSON job descriptions go through the client
 * module, and the bytes it builds are decoded, resolved against a private printer list and, for
 * files, unpacked. The printers are shared by the whole suite, while each test has its own module,
 * scheduler client and temporary directory. File jobs have no copies list until PrepareFileGroup
 * runs, and its result must stay alive while the unpacked files are read.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "desktop/jobs/ClientJob.h"
#include "desktop/jobs/ClientJobGroup.h"
#include "desktop/printing/ImageOptions.h"
#include "desktop/printing/SchedulerClient.h"
#include "desktop/printing/TargetResolution.h"
#include "desktop/unpacking/FileGroup.h"
#include "tests/clients/ClientModule.h"
#include "tests/support/PrivatePrinters.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TemporaryDirectory.h"

// The messages the JavaScript client module builds, decoded by the desktop
// program's own decoders: every target, raw data with copies, files with
// order, copies and placement, and groups of them.
namespace pellora::test
{
namespace
{
namespace fs = std::filesystem;

const std::string kDefaultPrinter = "Delta";
const std::string kOtherPrinter = "Étiquette-2";

class ClientMessages : public ::testing::Test
{
protected:
    // Runs before the first fixture object is constructed, so the printers exist by the time a
    // test's m_printers member is made.
    static void SetUpTestSuite()
    {
        s_printers = std::make_unique<PrivatePrinters>(std::vector<std::string>{kOtherPrinter, kDefaultPrinter},
                                                       kDefaultPrinter);
    }
    // Frees the printers when the suite ends; a static pointer would otherwise hold them until the
    // program exits.
    static void TearDownTestSuite() { s_printers.reset(); }

    // Unpacked file groups land in the test's own temporary directory.
    ClientMessages() { m_environment.Set("TEMP", m_temp.Path().string()); }

    void SetUp() override
    {
        // The printers were handed over in the other order, so this also shows that the default
        // one is listed first. A failed assertion here keeps the test body from running.
        ASSERT_EQ(m_printers.Printers(), (std::vector<std::string>{kDefaultPrinter, kOtherPrinter}));
    }

    // Decoded and resolved against the printer list, as the router does.
    ClientJob Job(const std::string& job)
    {
        // The argument is bare JSON for one job, and the wrapper adds the "job" key. Group
        // messages use "group" instead and so call the module directly.
        ClientJob decoded(m_module.Build(R"({"job":)" + job + "}"));
        ResolveTarget(decoded, m_printers);
        return decoded;
    }

    ClientModule m_module;
    SchedulerClient m_printers;

private:
    static inline std::unique_ptr<PrivatePrinters> s_printers;

    // Declared before m_environment and so destroyed after it: the directory outlives the object
    // that pointed TEMP at it.
    TemporaryDirectory m_temp;
    ScopedEnvironment m_environment;
};

// One row of the raw job table. Target, Data and Copies make up the request, and Data and Copies
// are also expected back unchanged. The remaining fields are what the accessors must return,
// including the empty text or zero for parts that the target kind does not use.
struct RawCase
{
    const char* What;
    std::string Target;  // JSON
    std::string Data;
    int Copies;
    TargetKind Kind;
    std::string Printer;
    int Index;
    std::string Host;
    std::string Address;
    int Port;
};

TEST_F(ClientMessages, RawJobsReachTheirTargetWithTheirCopies)
{
    // The length is given because the text holds a zero byte: without it the string would end
    // after four bytes instead of six.
    const std::string zipLike("PK\x03\x04\x00\xFF", 6);
    const RawCase cases[] = {
        {"default printer", R"({"default":true})", "^XA^FDHi^FS^XZ", 1, TargetKind::Default, kDefaultPrinter, -1, "",
         "", 0},
        {"installed printer, name not ASCII", "{\"printer\":" + JsonString(kOtherPrinter) + "}", "^XA^XZ", 3,
         // The position stays as decoded: it is looked up only when a file job prints.
         TargetKind::Installed, kOtherPrinter, 0, "", "", 0},
        {"print dialog, commands that look like a zip archive", R"({"dialog":true})", zipLike, 2, TargetKind::Dialog,
         "", 0, "", "", 0},
        {"commands that start like a copies prefix", R"({"dialog":true})", "PCC=9|x", 1, TargetKind::Dialog, "", 0, "",
         "", 0},
        {"no commands", R"({"dialog":true})", "", 1, TargetKind::Dialog, "", 0, "", "", 0},
        {"network printer by host", R"({"network":{"host":"printer.local","port":9100}})", "X", 1, TargetKind::Network,
         "", 0, "printer.local", "", 9100},
        {"network printer by address", R"({"network":{"address":"10.0.0.7","port":65535}})", "X", 2147483647,
         TargetKind::Network, "", 0, "", "10.0.0.7", 65535},
        {"host with the item separator and quotes", R"({"network":{"host":"\"q\"|x","port":1}})", "X", 1,
         TargetKind::Network, "", 0, "\"q\"|x", "", 1},
    };
    for (const RawCase& c : cases) {
        // Names the row in failure messages, as all rows share the same assertions.
        SCOPED_TRACE(c.What);
        const ClientJob job = Job(R"({"target":)" + c.Target + R"(,"raw":)" + m_module.File(c.Data) + R"(,"copies":)" +
                                  std::to_string(c.Copies) + "}");
        // An assertion leaves the whole test, so the rows after an invalid job are not tried.
        ASSERT_TRUE(job.IsValidJob());
        EXPECT_EQ(job.FileType(), PrintFileType::Raw);
        // Compared inside EXPECT_TRUE, so a failure prints the expression and not the bytes, which
        // may be binary.
        EXPECT_TRUE(job.PrintData() == c.Data);
        // Raw data has no file, so its copies list is a single entry with an empty path: three
        // copies give {"", 3}.
        EXPECT_EQ(job.Copies(), (std::vector<FileCopies>{{"", c.Copies}}));
        EXPECT_EQ(job.Target().Kind, c.Kind);
        EXPECT_EQ(job.InstalledPrinterName(), c.Printer);
        EXPECT_EQ(job.InstalledPrinterIndex(), c.Index);
        EXPECT_EQ(job.NetworkPrinterDNSName(), c.Host);
        EXPECT_EQ(job.NetworkPrinterIPAddr(), c.Address);
        EXPECT_EQ(job.NetworkPrinterPort(), c.Port);
    }
}

// Image options are read from the last part of the path alone, so the directory is cut off first.
std::string FileName(const std::string& path)
{
    return fs::path(path).filename().string();
}

TEST_F(ClientMessages, FilesUnpackInTheirOrderWithCopiesAndPlacement)
{
    const std::string pdf = "%PDF-1.4 invoice";
    // Ten bytes with a zero near the end, so text handling that stops at a zero would lose the
    // last two.
    const std::string png("\x89PNG\r\n\x1A\n\x00\xFF", 10);
    const std::string text = "notes\n";
    // The files are listed as order 2, order 1 and no order, so the result has to be sorted to
    // match. The comma in the first name checks that only the first two commas of an entry name
    // separate fields.
    ClientJob job = Job(R"({"target":{"printer":)" + JsonString(kOtherPrinter) + R"(},"files":[)" +
                        R"({"name":"invoice, März.pdf","file":)" + m_module.File(pdf) + R"(,"copies":2,"order":2},)" +
                        R"({"name":"logo.png","file":)" + m_module.File(png) +
                        R"(,"order":1,"placement":{"left":1,"top":0.5,"right":3.25,"bottom":2,"landscape":true}},)" +
                        R"({"name":"notes.txt","file":)" + m_module.File(text) + "}]}");
    ASSERT_TRUE(job.IsValidJob());
    ASSERT_EQ(job.FileType(), PrintFileType::PrintFileGroup);
    EXPECT_EQ(job.InstalledPrinterName(), kOtherPrinter);
    // Holds the unpacked files until the test ends; dropping the result would remove them before
    // ReadFile opens them.
    const UnpackedFileGroup unpacked = PrepareFileGroup(job);

    // The third file's order is its place in the list.
    const std::string& directory = job.PrintFileGroupDirectory();
    // Placement travels inside the file name, ahead of the extension: left 1 becomes PX=1, top 0.5
    // becomes PY=0.5, and landscape becomes PO=L. PW and PH carry the right and bottom edges, 3.25
    // and 2, not a width and height.
    const std::vector<FileCopies> expected = {
        {directory + "/1,1,logo PX=1 PY=0.5 PW=3.25 PH=2 PO=L.png", 1},
        {directory + "/2,2,invoice, März.pdf", 2},
        {directory + "/3,1,notes.txt", 1},
    };
    // Asserted, because the reads below use the expected paths and make sense only if these files
    // were unpacked.
    ASSERT_EQ(job.Copies(), expected);
    EXPECT_TRUE(ReadFile(expected[0].FilePath) == png);
    EXPECT_EQ(ReadFile(expected[1].FilePath), pdf);
    EXPECT_EQ(ReadFile(expected[2].FilePath), text);

    ImageOptions placement;
    placement.Left = 1;
    placement.Top = 0.5;
    placement.RightEdge = 3.25;
    placement.BottomEdge = 2;
    placement.Orientation = PageOrientation::Landscape;
    // Closes the circle: the options read from the name must equal the placement sent in the JSON.
    EXPECT_EQ(ReadImageOptions(FileName(expected[0].FilePath)), placement);
    // A picture without placement has no options, so it is fitted to the page.
    ClientJob fitted =
        Job(R"({"target":{"dialog":true},"files":[{"name":"photo.JPG","file":)" + m_module.File(png) + "}]}");
    const UnpackedFileGroup unpackedFitted = PrepareFileGroup(fitted);
    ASSERT_EQ(fitted.Copies().size(), 1U);
    EXPECT_EQ(ReadImageOptions(FileName(fitted.Copies()[0].FilePath)), ImageOptions{});
}

TEST_F(ClientMessages, GroupMembersDecodeOneByOne)
{
    const std::string group = R"({"group":[)"
                              R"({"target":{"default":true},"raw":)" +
                              m_module.File("first") + R"(,"copies":2},)" +
                              R"({"target":{"dialog":true},"files":[{"name":"b.pdf","file":)" + m_module.File("%PDF") +
                              "}]}," + R"({"target":{"network":{"address":"::1","port":9100}},"raw":)" +
                              m_module.File("third") + "}]}";
    // Not const, since ResolveTargets and later PrepareFileGroup change the members in place.
    ClientJobGroup decoded(m_module.Build(group));
    ResolveTargets(decoded, m_printers);
    ASSERT_TRUE(decoded.IsValidJob());
    ASSERT_EQ(decoded.ClientJobs().size(), 3U);

    const ClientJob& first = decoded.ClientJobs()[0];
    ASSERT_TRUE(first.IsValidJob());
    EXPECT_EQ(first.Target().Kind, TargetKind::Default);
    EXPECT_EQ(first.PrintData(), "first");
    EXPECT_EQ(first.Copies(), (std::vector<FileCopies>{{"", 2}}));

    // A reference into the group, not a copy, so the directory and files recorded by
    // PrepareFileGroup belong to the decoded member.
    ClientJob& second = decoded.ClientJobs()[1];
    ASSERT_TRUE(second.IsValidJob());
    EXPECT_EQ(second.Target().Kind, TargetKind::Dialog);
    ASSERT_EQ(second.FileType(), PrintFileType::PrintFileGroup);
    const UnpackedFileGroup unpacked = PrepareFileGroup(second);
    // The file has no order of its own and gets 1, its place in this member's file list, although
    // the member is second in the group.
    EXPECT_EQ(second.Copies(), (std::vector<FileCopies>{{second.PrintFileGroupDirectory() + "/1,1,b.pdf", 1}}));

    const ClientJob& third = decoded.ClientJobs()[2];
    ASSERT_TRUE(third.IsValidJob());
    EXPECT_EQ(third.Target().Kind, TargetKind::Network);
    // The IPv6 address comes back without brackets, and its colons are not mistaken for the start
    // of a port.
    EXPECT_EQ(third.NetworkPrinterIPAddr(), "::1");
    EXPECT_EQ(third.NetworkPrinterPort(), 9100);
    EXPECT_EQ(third.PrintData(), "third");
    // This member names no number of copies, which counts as one.
    EXPECT_EQ(third.Copies(), (std::vector<FileCopies>{{"", 1}}));
}
}  // namespace
}  // namespace pellora::test
