#include <QColor>
#include <QImage>
#include <QPrinterInfo>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <iterator>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "common/StopSignal.h"
#include "desktop/jobs/ClientJob.h"
#include "desktop/printing/CountingGate.h"
#include "desktop/printing/FileGroup.h"
#include "desktop/printing/FilePrinting.h"
#include "desktop/printing/ImageOptions.h"
#include "desktop/printing/JobCancelled.h"
#include "desktop/printing/JobRefused.h"
#include "desktop/printing/PrintDestination.h"
#include "desktop/printing/SchedulerClient.h"
#include "desktop/printing/TargetResolution.h"
#include "tests/desktop/printing/JobEnds.h"
#include "tests/support/CaptureListener.h"
#include "tests/support/ErrorText.h"
#include "tests/support/JobMessageBuilder.h"
#include "tests/support/PrintedOutput.h"
#include "tests/support/PrivateCupsd.h"
#include "tests/support/QtApplication.h"
#include "tests/support/QtServe.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/StopOnExit.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/ZipArchiveBuilder.h"

namespace pellora
{
namespace
{
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ErrorTextOf;
using test::JobEnd;
using test::kCancelled;
using test::ZipEntry;

constexpr std::uint8_t kDefault = 0;
constexpr std::uint8_t kInstalled = 1;
constexpr std::uint8_t kParallel = 2;
constexpr std::uint8_t kSerial = 3;
constexpr std::uint8_t kNetwork = 4;

const QColor kRed(255, 0, 0);
const QColor kBlue(0, 0, 255);

std::vector<std::string> NamesIn(const fs::path& directory)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(directory)) {
        names.push_back(fs::relative(entry.path(), directory).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Processes other than this one whose command line or environment holds the
// text; one that has ended and waits to be reaped has neither.
std::vector<pid_t> ProcessesMentioning(const std::string& text)
{
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos || std::stoi(name) == ::getpid()) {
            continue;
        }
        for (const char* file : {"cmdline", "environ"}) {
            std::ifstream stream(entry.path() / file, std::ios::binary);
            const std::string contents{std::istreambuf_iterator<char>(stream), {}};
            if (contents.find(text) != std::string::npos) {
                found.push_back(std::stoi(name));
                break;
            }
        }
    }
    return found;
}

unsigned ModeOf(const fs::path& path)
{
    struct stat info
    {
    };
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777U;
}

// The program's temporary directory (TEMP) is the test's own.
class FileGroupTest : public ::testing::Test
{
protected:
    FileGroupTest() { m_environment.Set("TEMP", m_temp.Path().string()); }

    test::TemporaryDirectory m_temp;
    test::TemporaryDirectory m_outside;  // made before TEMP changes, so not inside it
    test::ScopedEnvironment m_environment;
};

TEST_F(FileGroupTest, StoresTheArchiveAndUnpacksItIntoAPrivateNumberedDirectory)
{
    const std::string archive = test::BuildZip({{"2,1,b.pdf", "B"},
                                                {"1,3,a.png", "A"},
                                                {"1,1,folder/", "", ZipEntry::Kind::Directory},
                                                {"1,1,folder/deep/inner.txt", "inner"},
                                                {"./3,1,dotted.txt", "dot"}});
    const UnpackedFileGroup group = UnpackFileGroup(archive);
    const std::string& first = group.Directory.Path();
    EXPECT_EQ(first, (m_temp / "PLRATemp1.dir").string());
    EXPECT_EQ(group.Archive.Path(), (m_temp / "PLRATemp1").string());
    EXPECT_EQ(test::ReadFile(m_temp / "PLRATemp1"), archive);
    EXPECT_EQ(ModeOf(m_temp / "PLRATemp1"), 0600U);
    EXPECT_EQ(ModeOf(first), 0700U);
    EXPECT_EQ(NamesIn(first), (std::vector<std::string>{"1,1,folder", "1,1,folder/deep", "1,1,folder/deep/inner.txt",
                                                        "1,3,a.png", "2,1,b.pdf", "3,1,dotted.txt"}));
    EXPECT_EQ(test::ReadFile(fs::path(first) / "1,3,a.png"), "A");
    EXPECT_EQ(test::ReadFile(fs::path(first) / "1,1,folder/deep/inner.txt"), "inner");

    // A directory that is already there is never used: it may be someone else's.
    fs::create_directory(m_temp / "PLRATemp3.dir");
    test::WriteFile(m_temp / "PLRATemp3.dir" / "planted", "x");
    {
        const UnpackedFileGroup second = UnpackFileGroup(archive);
        const UnpackedFileGroup third = UnpackFileGroup(archive);
        EXPECT_EQ(second.Directory.Path(), (m_temp / "PLRATemp2.dir").string());
        EXPECT_EQ(third.Directory.Path(), (m_temp / "PLRATemp4.dir").string());
    }
    // Each group's files went with it; the number 3 stayed free for the
    // planted directory alone.
    EXPECT_EQ(NamesIn(m_temp / "PLRATemp3.dir"), std::vector<std::string>{"planted"});
    EXPECT_FALSE(fs::exists(m_temp / "PLRATemp2"));
    EXPECT_FALSE(fs::exists(m_temp / "PLRATemp3"));
    EXPECT_FALSE(fs::exists(m_temp / "PLRATemp4.dir"));
}

TEST_F(FileGroupTest, FilesAreRemovedWithTheGroupAndTheirNumbersReused)
{
    const std::string archive = test::BuildZip({{"1,1,a.txt", "a"}, {"1,1,sub/b.txt", "b"}});
    for (int job = 0; job < 3; ++job) {
        const UnpackedFileGroup group = UnpackFileGroup(archive);
        EXPECT_EQ(group.Directory.Path(), (m_temp / "PLRATemp1.dir").string());
    }
    EXPECT_TRUE(NamesIn(m_temp.Path()).empty());
}

TEST_F(FileGroupTest, UnpackingStopsAtItsLimitsAndLeavesNothingBehind)
{
    const std::string kilobyte(1024, 'k');
    // Deflate shrinks a run of one byte a thousandfold: the archive is small,
    // what it unpacks to is not.
    const std::string bomb = test::BuildZip({{"1,1,a.txt", std::string(4U << 20U, '\0')}});
    std::vector<ZipEntry> many;
    many.reserve(12);
    for (int i = 0; i < 11; ++i) {
        many.push_back({"1,1,file" + std::to_string(i) + ".txt", "x"});
    }
    many.push_back({"1,1,folder/", "", ZipEntry::Kind::Directory});
    const std::string tooLarge = "The documents to print unpack to more than 1 GiB, so the job was not printed. Send "
                                 "fewer or smaller documents.";
    const std::string tooMany = "The documents to print hold more than 10,000 files and folders, so the job was not "
                                "printed. Send fewer documents.";
    const struct
    {
        std::string Name;
        std::string Archive;
        std::uint64_t MaxBytes;
        std::uint64_t MaxEntries;
        std::string Error;  // empty: unpacks
    } cases[] = {
        {"a bomb in one entry", bomb, 1U << 20U, 10, tooLarge},
        {"a bomb just at the limit", bomb, 4U << 20U, 10, ""},
        {"bytes of many entries together", test::BuildZip({{"1,1,a", kilobyte}, {"1,1,b", kilobyte}}), 2047, 10,
         tooLarge},
        {"entries up to the limit", test::BuildZip(many), 100, 12, ""},
        {"one entry too many, a folder counted", test::BuildZip(many), 100, 11, tooMany},
    };
    for (const auto& c : cases) {
        std::string error;
        try {
            UnpackBudget budget(c.MaxBytes, c.MaxEntries);
            const UnpackedFileGroup group = UnpackFileGroup(c.Archive, budget);
            EXPECT_FALSE(NamesIn(m_temp.Path()).empty()) << c.Name;
        } catch (const JobRefused& refused) {
            error = refused.what();
        }
        EXPECT_EQ(error, c.Error) << c.Name;
        EXPECT_TRUE(NamesIn(m_temp.Path()).empty()) << c.Name;
    }
    EXPECT_LT(bomb.size(), 64U << 10U);
}

TEST_F(FileGroupTest, OneBudgetServesEveryGroupOfAMessage)
{
    const std::string archive = test::BuildZip({{"1,1,a.txt", std::string(600, 'a')}, {"1,1,b.txt", "b"}});
    const struct
    {
        std::string Name;
        std::uint64_t MaxBytes;
        std::uint64_t MaxEntries;
        std::string Error;  // of the second group
    } cases[] = {
        {"both fit", 1202, 4, ""},
        {"the bytes of the second pass the limit", 1201, 4,
         "The documents to print unpack to more than 1 GiB, so the job was not printed. Send fewer or smaller "
         "documents."},
        {"the entries of the second pass the limit", 1202, 3,
         "The documents to print hold more than 10,000 files and folders, so the job was not printed. Send fewer "
         "documents."},
    };
    for (const auto& c : cases) {
        UnpackBudget budget(c.MaxBytes, c.MaxEntries);
        const UnpackedFileGroup first = UnpackFileGroup(archive, budget);
        EXPECT_EQ(ErrorTextOf([&] { UnpackFileGroup(archive, budget); }), c.Error) << c.Name;
    }
    EXPECT_TRUE(NamesIn(m_temp.Path()).empty());
}

TEST_F(FileGroupTest, EveryEntryLandsBelowTheGroupDirectory)
{
    const fs::path& outside = m_outside.Path();
    const std::string archive = test::BuildZip({
        {"../escaped-parent", "x"},
        {(outside / "escaped-absolute").string(), "x"},
        {"1,1,sub/../../escaped-middle", "x"},
        {"..\\escaped-backslash", "x"},
        {"C:escaped-drive", "x"},
        {"c:/escaped-drive-root", "x"},
        {"1,1,link", outside.string(), ZipEntry::Kind::SymbolicLink},
        {"1,1,link/through-link", "x"},
        {"1,1,kept.txt", "kept"},
    });
    const UnpackedFileGroup group = UnpackFileGroup(archive);
    const std::string& directory = group.Directory.Path();

    // The entry after the skipped link makes a real directory of that name.
    EXPECT_EQ(NamesIn(directory), (std::vector<std::string>{"1,1,kept.txt", "1,1,link", "1,1,link/through-link"}));
    EXPECT_FALSE(fs::is_symlink(fs::path(directory) / "1,1,link"));
    EXPECT_TRUE(NamesIn(outside).empty());
    EXPECT_EQ(NamesIn(m_temp.Path()),
              (std::vector<std::string>{"PLRATemp1", "PLRATemp1.dir", "PLRATemp1.dir/1,1,kept.txt",
                                        "PLRATemp1.dir/1,1,link", "PLRATemp1.dir/1,1,link/through-link"}));
}

TEST_F(FileGroupTest, AnArchiveThatCannotBeReadIsAnError)
{
    const std::string archive = test::BuildZip({{"1,1,a.txt", "a"}});
    for (const std::string& bytes : {std::string(test::kZipSignatureBytes + "rest"), archive.substr(0, 30)}) {
        EXPECT_TRUE(
            ErrorTextOf([&] { UnpackFileGroup(bytes); }).starts_with("The documents to print could not be unpacked: "));
    }
    EXPECT_TRUE(NamesIn(m_temp.Path()).empty());
}

TEST_F(FileGroupTest, PrepareUnpacksOnlyValidFileGroups)
{
    const std::string network = test::TargetBlock(kNetwork, "|127.0.0.1|9");
    ClientJob group(test::JobMessage(test::BuildZip({{"2,1,b.pdf", "B"}, {"1,3,a.png", "A"}}), network));
    const UnpackedFileGroup unpacked = PrepareFileGroup(group);
    const std::string directory = (m_temp / "PLRATemp1.dir").string();
    EXPECT_EQ(group.PrintFileGroupDirectory(), directory);
    EXPECT_EQ(group.Copies(), (FileCopiesTupleArray{{directory + "/1,3,a.png", 3}, {directory + "/2,1,b.pdf", 1}}));

    ClientJob raw(test::JobMessage("PCC=2|data", network));
    ClientJob invalid(test::JobMessage(test::kZipSignatureBytes, test::TargetBlock(9)));
    EXPECT_TRUE(PrepareFileGroup(raw).Directory.Path().empty());
    EXPECT_TRUE(PrepareFileGroup(invalid).Directory.Path().empty());
    EXPECT_EQ(raw.Copies(), (FileCopiesTupleArray{{"", 2}}));
    EXPECT_TRUE(invalid.Copies().empty());
    EXPECT_EQ(NamesIn(m_temp.Path()).size(), 4U);
}

TEST_F(FileGroupTest, TemporaryDirectoryThatCannotBeWrittenCancelsTheJob)
{
    // Both fail for root too: a missing directory, and a "directory" that is a file.
    test::WriteFile(m_outside / "file", "");
    const std::string archive = test::BuildZip({{"1,1,a.txt", "a"}});
    for (const fs::path& temporary : {m_outside / "missing", m_outside / "file"}) {
        test::ScopedEnvironment unwritable;
        unwritable.Set("TEMP", temporary.string());
        EXPECT_EQ(ErrorTextOf([&] { UnpackFileGroup(archive); }),
                  "PLRA could not store the documents to print. Cancelling job")
            << temporary;
    }
    EXPECT_EQ(NamesIn(m_outside.Path()), std::vector<std::string>{"file"});
    EXPECT_EQ(test::ReadFile(m_outside / "file"), "");
}

TEST(BuildFileCopiesTest, OrdersByLeadingNumberAndReadsTheCopies)
{
    const struct
    {
        std::vector<std::string> Names;
        std::vector<std::pair<std::string, std::int32_t>> Copies;  // empty when Error is expected
        std::string Error;
    } cases[] = {
        {{"2,1,b.pdf", "1,3,a.png"}, {{"1,3,a.png", 3}, {"2,1,b.pdf", 1}}, ""},
        {{"10,1,c.pdf", "9,2,b.pdf", "-1,1,a.pdf"}, {{"-1,1,a.pdf", 1}, {"9,2,b.pdf", 2}, {"10,1,c.pdf", 1}}, ""},
        {{"first,2,report.pdf"}, {{"first,2,report.pdf", 2}}, ""},
        {{"1,1,a, b and c.pdf"}, {{"1,1,a, b and c.pdf", 1}}, ""},
        {{"1,2"}, {}, "Invalid file name"},
        {{"report.pdf"}, {}, "Invalid file name"},
        {{"2,1,b.pdf", "1,2"}, {}, "Invalid file name"},
        {{"x,1,a.pdf", "1,1,b.pdf"}, {}, "\"x\" is an invalid integer"},
        {{"1,y,a.pdf"}, {}, "\"y\" is an invalid integer"},
        {{"1,,a.pdf"}, {}, "\"\" is an invalid integer"},
    };
    for (const auto& c : cases) {
        const test::TemporaryDirectory directory;
        for (const std::string& name : c.Names) {
            test::WriteFile(directory / name, "x");
        }
        const std::string path = directory.Path().string();
        if (!c.Error.empty()) {
            EXPECT_EQ(ErrorTextOf([&] { BuildFileCopies(path); }), c.Error) << c.Names.front();
            continue;
        }
        FileCopiesTupleArray expected;
        for (const auto& [name, copies] : c.Copies) {
            expected.push_back({(std::filesystem::path(path) / name).string(), copies});
        }
        EXPECT_EQ(BuildFileCopies(path), expected) << c.Names.front();
    }

    // A folder never prints, whatever its name; the message names it.
    for (const char* folder : {"folder", "2,1,sub"}) {
        const test::TemporaryDirectory withFolder;
        test::WriteFile(withFolder / "1,1,a.pdf", "x");
        fs::create_directory(withFolder / folder);
        test::WriteFile(withFolder / folder / "3,1,b.pdf", "x");
        EXPECT_EQ(ErrorTextOf([&] { BuildFileCopies(withFolder.Path().string()); }),
                  std::string("The documents to print hold the folder \"") + folder + "\", which cannot be printed.");
    }
}

TEST(ImageOptionsTest, ReadsTheOptionsFromTheName)
{
    const struct
    {
        std::string Name;
        ImageOptions Options;
    } cases[] = {
        {"1,1,label PW=4 PH=6.png", {4.0, 6.0, {}, {}, PageOrientation::Unchanged}},
        {"1,1,x PX=1 PY=1 PW=3 PH=2.png", {3.0, 2.0, 1.0, 1.0, PageOrientation::Unchanged}},
        {"1,1,x PH=5.png", {}},
        {"1,1,x PX=1.5 PW=2.5.png", {2.5, {}, 1.5, {}, PageOrientation::Unchanged}},
        {"1,1,x PW=.5PH=7.png", {0.5, 7.0, {}, {}, PageOrientation::Unchanged}},
        {"1,1,x PW=1 PW=2 PH=3 PH=4.png", {1.0, 3.0, {}, {}, PageOrientation::Unchanged}},
        {"1,1,x PW= PH=3 PX=.png", {}},
        {"1,1,x pw=4 ph=6 Pw=1.png", {}},
        {"1,1,x PO=L.png", {{}, {}, {}, {}, PageOrientation::Landscape}},
        {"1,1,x PO=P PO=L.png", {{}, {}, {}, {}, PageOrientation::Portrait}},
        {"1,1,x PO=x.png", {}},
        {"1,1,x PO=", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReadImageOptions(c.Name), c.Options) << c.Name;
    }
}

TEST(ImageOptionsTest, PlacesThePictureInDevicePixels)
{
    const QSize wide(100, 50);
    const QSize page(9000, 12000);
    const struct
    {
        std::string Name;
        int Dpi;
        QRect Rectangle;
    } cases[] = {
        {"label PW=4 PH=6.png", 1200, QRect(0, 0, 4800, 7200)},
        {"x PX=1 PY=1 PW=3 PH=2.png", 1200, QRect(1200, 1200, 2400, 1200)},
        {"x PW=2.5 PH=1.png", 1200, QRect(0, 0, 3000, 1200)},
        // Halves go to the even neighbour: 0.5 → 0 (so no rectangle), 1.5 → 2, 2.5 → 2.
        {"x PX=0.75 PW=1.25 PH=0.75.png", 2, QRect(2, 0, 0, 2)},
        // Without both edges the picture fills the page's limiting side from the corner.
        {"x PH=5.png", 1200, QRect(0, 0, 9000, 4500)},
        {"x PW=0.25 PH=5.png", 2, QRect(0, 0, 9000, 4500)},
        {"x PW=0 PH=5.png", 1200, QRect(0, 0, 9000, 4500)},
        {"x PX=2 PY=2.png", 1200, QRect(0, 0, 9000, 4500)},
        {"x PW=99999999999 PH=99999999999.png", 1200, QRect(0, 0, 2147483647, 2147483647)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PlacePicture(ReadImageOptions(c.Name), wide, page, c.Dpi, c.Dpi), c.Rectangle) << c.Name;
    }
    EXPECT_EQ(PlacePicture({}, QSize(50, 100), page, 1200, 1200), QRect(0, 0, 6000, 12000));
    EXPECT_EQ(PlacePicture({}, QSize(300, 300), QSize(900, 600), 1200, 1200), QRect(0, 0, 600, 600));
}

TEST(ExtensionTest, TellsPicturesAndOfficeDocumentsByTheirLowerCaseExtension)
{
    EXPECT_EQ(LowerCaseExtension("/tmp/PLRATemp1.dir/1,1,Photo.JPEG"), ".jpeg");
    EXPECT_EQ(LowerCaseExtension("/tmp/with.dot/1,1,name"), "");
    EXPECT_EQ(LowerCaseExtension("1,1,a.doc.old.DOC"), ".doc");
    for (const char* extension : {".bmp", ".xpm", ".ico", ".jpg", ".jpeg", ".png", ".pnm", ".pbm", ".pgm", ".ppm"}) {
        EXPECT_TRUE(IsImageExtension(extension)) << extension;
        EXPECT_FALSE(IsOfficeExtension(extension)) << extension;
    }
    for (const char* extension : {".doc", ".docx", ".rtf", ".xls", ".xlsx", ".ppt", ".pps", ".pptx", ".odt"}) {
        EXPECT_TRUE(IsOfficeExtension(extension)) << extension;
        EXPECT_FALSE(IsImageExtension(extension)) << extension;
    }
    for (const char* extension : {"", ".pdf", ".txt", ".PNG", ".gif", ".svg", ".ods", "png"}) {
        EXPECT_FALSE(IsImageExtension(extension)) << extension;
        EXPECT_FALSE(IsOfficeExtension(extension)) << extension;
    }
}

// A private scheduler whose default queue captures what it is sent, a
// throw-away home (LibreOffice's settings) and temporary directory.
class FilePrintingTest : public ::testing::Test
{
protected:
    FilePrintingTest()
    {
        test::EnsureApplication();
        m_environment.Set("HOME", m_home.Path().string()).Set("TEMP", m_temp.Path().string());
        m_office = &m_cups.AddCaptureQueue("Office_Printer");
        m_cups.SetDefault("Office_Printer");
        m_other = &m_cups.AddCaptureQueue("Other");
    }

    // A file in the test's own folder of documents.
    [[nodiscard]] std::string Document(const std::string& name, const std::string& bytes) const
    {
        test::WriteFile(m_documents / name, bytes);
        return (m_documents / name).string();
    }

    // A directory with the programs the test allows, first on PATH.
    void PutOnPath(const std::vector<std::pair<std::string, std::string>>& scripts, bool keepSystemPath)
    {
        for (const auto& [name, text] : scripts) {
            test::WriteFile(m_bin / name, text);
            fs::permissions(m_bin / name, fs::perms::owner_all);
        }
        std::string path = m_bin.Path().string();
        if (keepSystemPath) {
            path += ":/usr/local/bin:/usr/bin:/bin";
        } else {
            fs::create_symlink("/usr/bin/lpr", m_bin / "lpr");
        }
        m_environment.Set("PATH", path);
    }

    // The picture's box on the captured page, in inches from the printable
    // area's corner, at 100 dots per inch.
    static QRectF PictureBoxInches(const std::string& pdf, const QColor& colour,
                                   const QString& printer = "Office_Printer")
    {
        constexpr double kDpi = 100;
        const QRect box = test::ColourBox(test::RasterisePdf(pdf, static_cast<int>(kDpi)), colour);
        const QPointF origin = test::PrintableOrigin(printer);
        return {box.x() / kDpi - origin.x(), box.y() / kDpi - origin.y(), (box.width()) / kDpi, (box.height()) / kDpi};
    }

    test::TemporaryDirectory m_home;
    test::TemporaryDirectory m_temp;
    test::TemporaryDirectory m_documents;
    test::TemporaryDirectory m_bin;
    test::ScopedEnvironment m_environment;
    test::PrivateCupsd m_cups;
    test::CaptureListener* m_office = nullptr;
    test::CaptureListener* m_other = nullptr;
    SchedulerClient m_scheduler;
    StopSignal m_stop;  // never requested: jobs that nobody stops
};

void ExpectNear(const QRectF& actual, const QRectF& expected, const std::string& what)
{
    constexpr double kTolerance = 0.03;  // inches: three pixels at 100 dpi
    EXPECT_NEAR(actual.left(), expected.left(), kTolerance) << what;
    EXPECT_NEAR(actual.top(), expected.top(), kTolerance) << what;
    EXPECT_NEAR(actual.width(), expected.width(), kTolerance) << what;
    EXPECT_NEAR(actual.height(), expected.height(), kTolerance) << what;
}

TEST_F(FilePrintingTest, DocumentsGoToLprUnchangedWithCopiesAndPrinter)
{
    const std::string text = "plain text\n";
    const std::string pdf = test::PdfBytes(kBlue);
    PrintDocumentFile(2, Document("1,2,notes.txt", text), "Office Printer", m_stop);
    PrintDocumentFile(1, Document("2,1,Scan.PDF", pdf), "Other", m_stop);

    ASSERT_TRUE(m_office->WaitForConnections(1));
    ASSERT_TRUE(m_other->WaitForConnections(1));
    EXPECT_EQ(m_other->Connections(), std::vector<std::string>{pdf});
    EXPECT_EQ(m_office->Connections(), std::vector<std::string>{text + text});
    const std::vector<test::CupsJob> jobs = test::CupsJobs("Office_Printer");
    ASSERT_EQ(jobs.size(), 1U);
    EXPECT_EQ(jobs[0].Name, "1,2,notes.txt");
    EXPECT_EQ(jobs[0].Copies, 2);
    EXPECT_EQ(test::CupsJobs("Other")[0].Name, "2,1,Scan.PDF");
}

TEST_F(FilePrintingTest, LprFailureRaisesItsMessage)
{
    const std::string message =
        ErrorTextOf([&] { PrintDocumentFile(1, Document("1,1,a.txt", "a"), "Missing", m_stop); });
    EXPECT_NE(message.find("does not exist"), std::string::npos) << message;
    EXPECT_FALSE(
        ErrorTextOf([&] { PrintDocumentFile(0, Document("1,0,a.txt", "a"), "Office_Printer", m_stop); }).empty());
}

TEST_F(FilePrintingTest, SchedulerThatIsDownFailsDocumentsAndPictures)
{
    const std::string text = Document("1,1,a.txt", "a");
    const std::string png = Document("1,1,b.png", test::PictureBytes(QSize(8, 8), kRed));
    m_cups.StopScheduler();

    const std::string document = ErrorTextOf([&] { PrintDocumentFile(1, text, "Office_Printer", m_stop); });
    EXPECT_TRUE(document.starts_with("The printing service (CUPS) does not answer")) << document;
    EXPECT_FALSE(ErrorTextOf([&] { PrintImageFile(png, 1, "Office_Printer", m_stop); }).empty());

    m_cups.StartScheduler();
    EXPECT_TRUE(test::CupsJobs("Office_Printer").empty());
    EXPECT_EQ(m_office->AcceptedCount(), 0U);
}

TEST_F(FilePrintingTest, OfficeDocumentsAreConvertedByLibreOfficeAndThePdfPrinted)
{
    const std::string rtf = R"({\rtf1\ansi Pellora report\par})";
    PrintDocumentFile(2, Document("1,2,Report.DOCX", rtf), "Office_Printer", m_stop);
    // LibreOffice names its PDF after the name without the last extension.
    PrintDocumentFile(1, Document("1,1,a.doc.old.doc", rtf), "Office_Printer", m_stop);
    PrintDocumentFile(1, Document("1,1,letter.odt", test::OdtBytes("Pellora letter")), "Office_Printer", m_stop);

    EXPECT_TRUE(fs::exists(m_documents / "1,2,Report.pdf"));
    EXPECT_TRUE(fs::exists(m_documents / "1,1,a.doc.old.pdf"));
    ASSERT_TRUE(m_office->WaitForConnections(3, std::chrono::seconds(60)));
    const std::vector<std::string> printed = m_office->Connections();
    // lpr's copies reach a raw queue as the document repeated.
    const std::string report = test::ReadFile(m_documents / "1,2,Report.pdf");
    EXPECT_EQ(printed[0], report + report);
    EXPECT_NE(test::PdfText(printed[0]).find("Pellora report"), std::string::npos);
    EXPECT_NE(test::PdfText(printed[2]).find("Pellora letter"), std::string::npos);
    const std::vector<test::CupsJob> jobs = test::CupsJobs("Office_Printer");
    ASSERT_EQ(jobs.size(), 3U);
    EXPECT_EQ(jobs[0].Name, "1,2,Report.pdf");
    EXPECT_EQ(jobs[0].Copies, 2);
    EXPECT_EQ(jobs[1].Name, "1,1,a.doc.old.pdf");

    // LibreOffice's settings live in a directory of the user's own.
    const fs::path profile = m_home / ".corvessa/plra/LibO_Conversion";
    EXPECT_TRUE(fs::is_directory(profile));
    EXPECT_EQ(ModeOf(profile), 0700U);
}

TEST_F(FilePrintingTest, LibreOfficeMissingOrWithoutAPdfIsReported)
{
    constexpr const char* kRequired = "LibreOffice software is required for printing this kind of document.";
    const std::string odt = Document("1,1,it's $(touch pwned) a.odt", test::OdtBytes("x"));

    PutOnPath({}, false);
    EXPECT_EQ(ErrorTextOf([&] { PrintDocumentFile(1, odt, "Office_Printer", m_stop); }), kRequired);

    // LibreOffice ends with 0 when it could not convert: only the missing PDF tells.
    // Written into the document's folder: the box shows LibreOffice nothing else.
    const std::string record = (m_documents / "arguments").string();
    PutOnPath({{"libreoffice", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + record + "\n"}}, true);
    EXPECT_EQ(ErrorTextOf([&] { PrintDocumentFile(1, odt, "Office_Printer", m_stop); }), kRequired);
    EXPECT_EQ(test::ReadFile(record), "--headless\n-env:UserInstallation=file://" + m_home.Path().string() +
                                          "/.corvessa/plra/LibO_Conversion\n--convert-to\npdf\n--outdir\n" +
                                          m_documents.Path().string() + "\n" + odt + "\n");
    EXPECT_FALSE(fs::exists(m_documents / "pwned"));
    EXPECT_TRUE(test::CupsJobs("Office_Printer").empty());
}

TEST_F(FilePrintingTest, ConversionReachesNoNetworkAndRunsMacrosOff)
{
    // Unboxed, LibreOffice fetches the picture while converting.
    const test::CaptureListener page;
    const std::string html =
        "<html><body><p>Pellora linked</p><img src=\"http://127.0.0.1:" + std::to_string(page.Port()) +
        "/x.png\"></body></html>";
    PrintDocumentFile(1, Document("1,1,linked.doc", html), "Office_Printer", m_stop);

    ASSERT_TRUE(m_office->WaitForConnections(1, std::chrono::seconds(60)));
    // The web filter's PDF here carries its text as drawings: that it printed is what counts.
    EXPECT_TRUE(fs::exists(m_documents / "1,1,linked.pdf"));
    EXPECT_EQ(test::CupsJobs("Office_Printer").size(), 1U);
    EXPECT_EQ(page.AcceptedCount(), 0U);
    const std::string settings =
        test::ReadFile(m_home / ".corvessa/plra/LibO_Conversion/user/registrymodifications.xcu");
    EXPECT_NE(settings.find("<prop oor:name=\"DisableMacrosExecution\" oor:op=\"fuse\"><value>true</value>"),
              std::string::npos);
}

TEST_F(FilePrintingTest, ConversionThatNeverEndsIsStoppedAfterTheTimeLimit)
{
    test::WriteFile(m_home / ".corvessa/plra/plra.config",
                    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<CONFIG ConversionTimeoutSeconds=\"1\"/>\n");
    const std::string started = (m_documents / "started").string();
    PutOnPath({{"libreoffice", "#!/bin/sh\ntouch " + started + "\nexec sleep 600\n"}}, true);
    const std::string odt = Document("1,1,slow.odt", test::OdtBytes("x"));

    EXPECT_EQ(ErrorTextOf([&] { PrintDocumentFile(1, odt, "Office_Printer", m_stop); }),
              "The document could not be converted within 1 seconds, so it was not printed.");
    EXPECT_TRUE(fs::exists(started));
    EXPECT_TRUE(test::CupsJobs("Office_Printer").empty());
}

TEST_F(FilePrintingTest, PicturesArePlacedByTheirNameInColourWithTitleAndCopies)
{
    const std::string png = test::PictureBytes(QSize(100, 50), kRed);
    const struct
    {
        std::string Name;
        std::int32_t Copies;
        QRectF Inches;  // empty: fitted to the page
        int ExpectedCopies;
    } cases[] = {
        {"1,3,x PX=1 PY=1 PW=3 PH=2.png", 3, QRectF(1, 1, 2, 1), 3},
        {"1,1,label PW=4 PH=6.png", 1, QRectF(0, 0, 4, 6), 1},
        {"1,0,fit PH=5.png", 0, QRectF(), 1},
    };
    const QSizeF printable = [] {
        QPrinter printer(QPrinter::HighResolution);
        printer.setPrinterName("Office_Printer");
        return printer.pageLayout().paintRect(QPageLayout::Inch).size();
    }();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        PrintImageFile(Document(c.Name, png), c.Copies, "Office_Printer", m_stop);
        ASSERT_TRUE(m_office->WaitForConnections(i + 1)) << c.Name;
        const std::string pdf = m_office->Connections()[i];
        ASSERT_TRUE(pdf.starts_with("%PDF")) << c.Name;
        const QRectF expected = c.Inches.isEmpty() ? QRectF(0, 0, printable.width(), printable.width() / 2) : c.Inches;
        ExpectNear(PictureBoxInches(pdf, kRed), expected, c.Name);

        const std::vector<test::CupsJob> jobs = test::CupsJobs("Office_Printer");
        ASSERT_EQ(jobs.size(), i + 1);
        EXPECT_EQ(jobs[i].Name, c.Name);
        EXPECT_EQ(jobs[i].Copies, c.ExpectedCopies) << c.Name;
    }
}

TEST_F(FilePrintingTest, OrientationFollowsPO)
{
    const std::string png = test::PictureBytes(QSize(40, 40), kRed);
    const char* names[] = {"1,1,a PO=L.png", "1,1,b PO=x.png", "1,1,c PO=P.png"};
    const bool landscape[] = {true, false, false};
    for (std::size_t i = 0; i < std::size(names); ++i) {
        PrintImageFile(Document(names[i], png), 1, "Office_Printer", m_stop);
        ASSERT_TRUE(m_office->WaitForConnections(i + 1));
        const QImage page = test::RasterisePdf(m_office->Connections()[i], 20);
        EXPECT_EQ(page.width() > page.height(), landscape[i]) << names[i];
    }
}

TEST_F(FilePrintingTest, PicturesOfEveryFormatAreLoadedByTheirExtension)
{
    const struct
    {
        const char* Format;
        const char* Extension;
    } formats[] = {{"BMP", "bmp"}, {"JPG", "JPG"}, {"PPM", "pnm"}, {"PGM", "pgm"}, {"XPM", "xpm"}, {"ICO", "ico"}};
    std::size_t printed = 0;
    for (const auto& f : formats) {
        const std::string name = std::string("1,1,picture.") + f.Extension;
        PrintImageFile(Document(name, test::PictureBytes(QSize(32, 32), kRed, f.Format)), 1, "Office_Printer", m_stop);
        ASSERT_TRUE(m_office->WaitForConnections(++printed)) << name;
    }
    // The extension decides the format, not the content.
    const std::string message = ErrorTextOf(
        [&] { PrintImageFile(Document("1,1,png.bmp", test::PictureBytes(QSize(8, 8), kRed)), 1, "Other", m_stop); });
    EXPECT_TRUE(message.starts_with("The picture \"1,1,png.bmp\" could not be loaded: ")) << message;
    EXPECT_TRUE(test::CupsJobs("Other").empty());
}

TEST_F(FilePrintingTest, UnknownPrinterIsRefusedRatherThanPrintingOnTheDefault)
{
    const std::string png = Document("1,1,a.png", test::PictureBytes(QSize(8, 8), kRed));
    EXPECT_EQ(ErrorTextOf([&] { PrintImageFile(png, 1, "Nowhere", m_stop); }),
              "The printer \"Nowhere\" is not installed.");
    EXPECT_EQ(ErrorTextOf([&] { PrintImageFile(png, 1, "", m_stop); }), "The printer \"\" is not installed.");
    EXPECT_TRUE(test::CupsJobs("Office_Printer").empty());
}

TEST_F(FilePrintingTest, FileJobPrintsEveryFileInOrderOnTheJobsPrinter)
{
    const std::string pdf = test::PdfBytes(kBlue);
    const std::string archive = test::BuildZip({
        {"10,1,letter.odt", test::OdtBytes("Pellora letter")},
        {"2,3,x PX=1 PY=1 PW=3 PH=2.png", test::PictureBytes(QSize(100, 50), kRed)},
        {"1,2,scan.pdf", pdf},
    });
    ClientJob job(test::JobMessage(archive, test::TargetBlock(kInstalled, "Other")));
    ResolveTarget(job, m_scheduler);
    const UnpackedFileGroup unpacked = PrepareFileGroup(job);
    PrintJob(job, FindPrintDestination(job), m_stop);

    ASSERT_TRUE(m_other->WaitForConnections(3, std::chrono::seconds(60)));
    const std::vector<std::string> printed = m_other->Connections();
    EXPECT_EQ(printed[0], pdf + pdf);
    ExpectNear(PictureBoxInches(printed[1], kRed, "Other"), QRectF(1, 1, 2, 1), "picture");
    EXPECT_NE(test::PdfText(printed[2]).find("Pellora letter"), std::string::npos);
    const std::vector<test::CupsJob> jobs = test::CupsJobs("Other");
    ASSERT_EQ(jobs.size(), 3U);
    EXPECT_EQ(jobs[0].Name, "1,2,scan.pdf");
    EXPECT_EQ(jobs[0].Copies, 2);
    EXPECT_EQ(jobs[1].Name, "2,3,x PX=1 PY=1 PW=3 PH=2.png");
    EXPECT_EQ(jobs[1].Copies, 3);
    EXPECT_EQ(jobs[2].Name, "10,1,letter.pdf");
    EXPECT_EQ(jobs[2].Copies, 1);
    EXPECT_TRUE(test::CupsJobs("Office_Printer").empty());
}

// A printer removed after the target was resolved is named in the error.
TEST_F(FilePrintingTest, PrinterRemovedAfterResolvingIsReportedByName)
{
    ClientJob job(test::JobMessage(test::BuildZip({{"1,1,a.txt", "a"}}), test::TargetBlock(kInstalled, "Other")));
    ResolveTarget(job, m_scheduler);
    ASSERT_TRUE(job.IsValidJob());
    const UnpackedFileGroup unpacked = PrepareFileGroup(job);
    m_cups.RemoveQueue("Other");
    EXPECT_EQ(ErrorTextOf([&] { PrintJob(job, FindPrintDestination(job), m_stop); }),
              "The printer \"Other\" is not installed.");
    EXPECT_TRUE(test::CupsJobs("Office_Printer").empty());
}

// A scheduler that stopped answering is not taken for a removed printer.
TEST_F(FilePrintingTest, SchedulerStoppedAfterResolvingIsReportedAsSuch)
{
    ClientJob job(test::JobMessage(test::BuildZip({{"1,1,a.txt", "a"}}), test::TargetBlock(kInstalled, "Other")));
    ResolveTarget(job, m_scheduler);
    ASSERT_TRUE(job.IsValidJob());
    const UnpackedFileGroup unpacked = PrepareFileGroup(job);
    m_cups.StopScheduler();
    const std::string error = ErrorTextOf([&] { PrintJob(job, FindPrintDestination(job), m_stop); });
    m_cups.StartScheduler();
    EXPECT_TRUE(error.starts_with("The printing service (CUPS) does not answer")) << error;
    EXPECT_TRUE(test::CupsJobs("Other").empty());
}

TEST_F(FilePrintingTest, FailingFileEndsTheJobAndFilesBeforeItStayPrinted)
{
    const std::string archive =
        test::BuildZip({{"1,1,first.txt", "first"}, {"2,1,second.odt", test::OdtBytes("x")}, {"3,1,third.txt", "t"}});
    ClientJob job(test::JobMessage(archive, test::TargetBlock(kDefault)));
    ResolveTarget(job, m_scheduler);
    const UnpackedFileGroup unpacked = PrepareFileGroup(job);
    PutOnPath({}, false);
    EXPECT_EQ(ErrorTextOf([&] { PrintJob(job, FindPrintDestination(job), m_stop); }),
              "LibreOffice software is required for printing this kind of document.");
    ASSERT_TRUE(m_office->WaitForConnections(1));
    const std::vector<test::CupsJob> jobs = test::CupsJobs("Office_Printer");
    ASSERT_EQ(jobs.size(), 1U);
    EXPECT_EQ(jobs[0].Name, "1,1,first.txt");
}

TEST_F(FilePrintingTest, MoreCopiesThanTheSchedulerPrintsAreRefusedBeforeAnythingPrints)
{
    const std::string archive = test::BuildZip({{"1,1,first.txt", "first"}, {"2,10000,second.txt", "second"}});
    ClientJob job(test::JobMessage(archive, test::TargetBlock(kDefault)));
    ResolveTarget(job, m_scheduler);
    const UnpackedFileGroup unpacked = PrepareFileGroup(job);
    EXPECT_EQ(ErrorTextOf([&] { PrintJob(job, FindPrintDestination(job), m_stop); }),
              "Pellora prints at most 9,999 copies of a document; this job asks for 10000. Send fewer copies.");
    EXPECT_TRUE(test::CupsJobs("Office_Printer").empty());
}

TEST_F(FilePrintingTest, FileJobForATargetWithoutCupsPrinterIsRefused)
{
    const std::string archive = test::BuildZip({{"1,1,a.txt", "a"}});
    const struct
    {
        std::string Settings;
        std::string Kind;
    } cases[] = {
        {test::TargetBlock(kNetwork, "|127.0.0.1|9100"), "network printer"},
        {test::TargetBlock(kParallel, "LPT1"), "LPT port"},
        {test::TargetBlock(kSerial, "9600|8|0|0|1"), "Serial port"},
    };
    for (const auto& c : cases) {
        ClientJob job(test::JobMessage(archive, c.Settings));
        ResolveTarget(job, m_scheduler);
        ASSERT_TRUE(job.IsValidJob()) << c.Kind;
        const UnpackedFileGroup unpacked = PrepareFileGroup(job);
        const std::string message = ErrorTextOf([&] { PrintJob(job, FindPrintDestination(job), m_stop); });
        EXPECT_NE(message.find(c.Kind), std::string::npos) << message;
    }
    EXPECT_TRUE(test::CupsJobs("Office_Printer").empty());
}

TEST_F(FilePrintingTest, StopRequestedBeforehandPrintsNothing)
{
    const std::string archive = test::BuildZip(
        {{"1,1,a.txt", "a"}, {"2,1,b.png", test::PictureBytes(QSize(8, 8), kRed)}, {"3,1,c.odt", test::OdtBytes("x")}});
    ClientJob job(test::JobMessage(archive, test::TargetBlock(kDefault)));
    ResolveTarget(job, m_scheduler);
    const UnpackedFileGroup unpacked = PrepareFileGroup(job);
    const PrintDestination destination = FindPrintDestination(job);
    StopSignal stop;
    stop.Request();

    EXPECT_EQ(JobEnd([&] { PrintJob(job, destination, stop); }), kCancelled);
    for (const FileCopiesTuple& file : job.Copies()) {
        EXPECT_EQ(JobEnd([&] { PrintDocumentFile(1, file.FilePath, "Office_Printer", stop); }), kCancelled);
    }
    EXPECT_EQ(JobEnd([&] { PrintImageFile(job.Copies()[1].FilePath, 1, "Office_Printer", stop); }), kCancelled);
    EXPECT_TRUE(test::CupsJobs("Office_Printer").empty());
}

// A stop ends LibreOffice's box at once, with every process in it.
TEST_F(FilePrintingTest, StopEndsTheConversionAndEverythingInItsBox)
{
    const std::string started = (m_documents / "started").string();
    // Like LibreOffice, it runs a helper of its own, and never ends by itself.
    PutOnPath({{"libreoffice", "#!/bin/sh\n/bin/sleep 600 &\ntouch " + started + "\nwait\n"}}, true);
    const std::string odt = Document("1,1,endless.odt", test::OdtBytes("x"));
    // The box's programs have their profile as HOME; the box names it too.
    const std::string profile = (m_home / ".corvessa/plra/LibO_Conversion").string();
    StopSignal stop;
    auto printing = std::async(std::launch::async,
                               [&] { return JobEnd([&] { PrintDocumentFile(1, odt, "Office_Printer", stop); }); });
    const test::StopOnExit release{stop};

    ASSERT_TRUE(test::WaitUntil([&] { return fs::exists(started); }, 60s));
    // The box, the script and its helper.
    EXPECT_GE(ProcessesMentioning(profile).size(), 3U);
    stop.Request();
    // Generous, and far below the conversion's time limit.
    ASSERT_EQ(printing.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(printing.get(), kCancelled);
    EXPECT_TRUE(test::WaitUntil([&] { return ProcessesMentioning(profile).empty(); }, 10s))
        << ProcessesMentioning(profile).size() << " processes left";
    EXPECT_TRUE(test::CupsJobs("Office_Printer").empty());
}

// Two LibreOffice runs sharing a profile fail without a word: at most two run
// at once, each with a profile of its own, and a third waits for a turn for
// as long as nobody stops it.
TEST_F(FilePrintingTest, AtMostTwoConversionsRunAtOnceEachWithAProfileOfItsOwn)
{
    // Notes its profile, then ends (writing no PDF) once the test lets it, or
    // after a minute.
    const fs::path& documents = m_documents.Path();
    PutOnPath({{"libreoffice", "#!/bin/sh\n"
                               "for a in \"$@\"; do case \"$a\" in -env:*) profile=\"$a\";; esac; last=\"$a\"; done\n"
                               "printf '%s' \"$profile\" > " +
                                   (documents / "started-").string() +
                                   "$(basename \"$last\")\n"
                                   "i=0\nwhile [ ! -e " +
                                   (documents / "release").string() +
                                   " ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\n"}},
              true);
    const auto startedCount = [&] {
        std::size_t count = 0;
        for (const auto& entry : fs::directory_iterator(documents)) {
            count += entry.path().filename().string().starts_with("started-") ? 1 : 0;
        }
        return count;
    };
    constexpr const char* kRequired = "LibreOffice software is required for printing this kind of document.";
    const std::vector<std::string> names{"1,1,a.odt", "1,1,b.odt", "1,1,c.odt"};
    std::vector<std::string> paths;
    paths.reserve(names.size());
    for (const std::string& name : names) {
        paths.push_back(Document(name, test::OdtBytes(name)));
    }
    std::vector<StopSignal> stops(names.size());
    std::vector<std::future<std::string>> conversions;
    conversions.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        conversions.push_back(std::async(std::launch::async, [&, i] {
            return JobEnd([&] { PrintDocumentFile(1, paths[i], "Office_Printer", stops[i]); });
        }));
    }
    // Whatever happens, the conversions end: the waiting ones stop, the
    // running ones are let go.
    struct Release
    {
        std::vector<StopSignal>& Stops;
        fs::path File;
        ~Release()
        {
            test::WriteFile(File, "");
            for (StopSignal& stop : Stops) {
                stop.Request();
            }
        }
    } release{stops, documents / "release"};

    ASSERT_TRUE(test::WaitUntil([&] { return startedCount() == 2 && ConversionGate().Waiting() == 1; }, 60s))
        << startedCount() << " started, " << ConversionGate().Waiting() << " waiting";
    EXPECT_EQ(startedCount(), 2U);
    std::set<std::string> profiles;
    std::size_t waiting = names.size();
    for (std::size_t i = 0; i < names.size(); ++i) {
        const fs::path note = documents / ("started-" + names[i]);
        if (fs::exists(note)) {
            profiles.insert(test::ReadFile(note));
        } else {
            waiting = i;
        }
    }
    const std::string home = "-env:UserInstallation=file://" + m_home.Path().string();
    EXPECT_EQ(profiles, (std::set<std::string>{home + "/.corvessa/plra/LibO_Conversion",
                                               home + "/.corvessa/plra/LibO_Conversion-2"}));

    // The one waiting for a turn stops waiting when asked to.
    ASSERT_LT(waiting, names.size());
    stops[waiting].Request();
    ASSERT_EQ(conversions[waiting].wait_for(5s), std::future_status::ready);
    EXPECT_EQ(conversions[waiting].get(), kCancelled);

    test::WriteFile(documents / "release", "");
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i != waiting) {
            ASSERT_EQ(conversions[i].wait_for(60s), std::future_status::ready) << names[i];
            EXPECT_EQ(conversions[i].get(), kRequired) << names[i];
        }
    }
    EXPECT_EQ(startedCount(), 2U);
    EXPECT_EQ(ConversionGate().Waiting(), 0U);
}

// Pictures print from worker threads while the main thread goes on with its
// events: one thread alone, then two at once on two printers.
TEST_F(FilePrintingTest, PicturesPrintFromWorkerThreads)
{
    struct Picture
    {
        std::string Path;
        std::string Printer;
        QColor Colour;
        QRectF Inches;
    };
    const Picture red{Document("1,1,red PX=1 PY=1 PW=3 PH=2.png", test::PictureBytes(QSize(100, 50), kRed)),
                      "Office_Printer", kRed, QRectF(1, 1, 2, 1)};
    const Picture blue{Document("1,1,blue PX=2 PY=1 PW=3 PH=3.png", test::PictureBytes(QSize(50, 100), kBlue)), "Other",
                       kBlue, QRectF(2, 1, 1, 2)};
    const std::vector<std::vector<Picture>> rounds{{red}, {red, blue}};
    for (const std::vector<Picture>& round : rounds) {
        std::vector<std::string> errors(round.size());
        std::atomic<std::size_t> done{0};
        std::vector<std::thread> workers;
        for (std::size_t i = 0; i < round.size(); ++i) {
            workers.emplace_back([&, i] {
                errors[i] = ErrorTextOf([&] { PrintImageFile(round[i].Path, 1, round[i].Printer, m_stop); });
                ++done;
            });
        }
        // A worker that never ends leaves its thread unjoined, which ends
        // the test program rather than hanging it.
        ASSERT_TRUE(test::ServeUntil([&] { return done == round.size(); }));
        for (std::thread& worker : workers) {
            worker.join();
        }
        for (const std::string& error : errors) {
            EXPECT_EQ(error, "");
        }
    }

    ASSERT_TRUE(m_office->WaitForConnections(2));
    ASSERT_TRUE(m_other->WaitForConnections(1));
    for (const std::string& pdf : m_office->Connections()) {
        ExpectNear(PictureBoxInches(pdf, red.Colour, "Office_Printer"), red.Inches, "red");
    }
    ExpectNear(PictureBoxInches(m_other->Connections()[0], blue.Colour, "Other"), blue.Inches, "blue");
    EXPECT_EQ(test::CupsJobs("Office_Printer").size(), 2U);
    ASSERT_EQ(test::CupsJobs("Other").size(), 1U);
    EXPECT_EQ(test::CupsJobs("Other")[0].Name, "1,1,blue PX=2 PY=1 PW=3 PH=3.png");
}
}  // namespace
}  // namespace pellora
