#include <QColor>
#include <QImage>
#include <QPrinterInfo>
#include <algorithm>
#include <array>
#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "common/FileDescriptor.h"
#include "common/StopSignal.h"
#include "common/TempFiles.h"
#include "desktop/jobs/ClientJob.h"
#include "desktop/jobs/JobRefused.h"
#include "desktop/printing/CountingGate.h"
#include "desktop/printing/FilePrinting.h"
#include "desktop/printing/ImageOptions.h"
#include "desktop/printing/JobCancelled.h"
#include "desktop/printing/PrintDestination.h"
#include "desktop/printing/RawPrinting.h"
#include "desktop/printing/SchedulerClient.h"
#include "desktop/printing/TargetResolution.h"
#include "desktop/unpacking/FileGroup.h"
#include "tests/desktop/printing/JobEnds.h"
#include "tests/support/CaptureListener.h"
#include "tests/support/ErrorText.h"
#include "tests/support/FileMode.h"
#include "tests/support/JobMessageBuilder.h"
#include "tests/support/PrintedOutput.h"
#include "tests/support/PrivateCupsd.h"
#include "tests/support/ProcessTree.h"
#include "tests/support/QtApplication.h"
#include "tests/support/QtServe.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/StopOnExit.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/support/Unprivileged.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/ZipArchiveBuilder.h"

namespace pellora
{
namespace
{
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ErrorTextOf;
using test::FailureRaisedBy;
using test::JobEnd;
using test::kCancelled;
using test::ModeOf;
using test::RaisedFailure;
using test::ZipEntry;

constexpr std::uint8_t kDefault = 0;
constexpr std::uint8_t kInstalled = 1;
constexpr std::uint8_t kParallel = 2;
constexpr std::uint8_t kSerial = 3;
constexpr std::uint8_t kNetwork = 4;

const QColor kRed(255, 0, 0);
const QColor kBlue(0, 0, 255);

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
        m_environment.Set("HOME", m_home.Path().string()).Set("TEMP", m_temp.Path().string()).Unset("XDG_RUNTIME_DIR");
        m_office = &m_cups.AddCaptureQueue("Office_Printer");
        m_cups.SetDefault("Office_Printer");
        m_other = &m_cups.AddCaptureQueue("Other");
    }

    // The program's private folder for job files.
    [[nodiscard]] static fs::path Jobs() { return GetPrivateTempDirectory(); }

    // The LibreOffice profile of conversion slot 0 or 1 while a conversion
    // runs there, and its slot's folder.
    [[nodiscard]] fs::path Slot(int slot) const
    {
        return m_home / (slot == 0 ? ".corvessa/plra/LibO_Conversion" : ".corvessa/plra/LibO_Conversion-2");
    }
    [[nodiscard]] fs::path Profile(int slot) const { return Slot(slot) / "profile"; }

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
    PrintDocumentFile(Document("1,2,notes.txt", text), 2, "Office Printer", m_stop);
    PrintDocumentFile(Document("2,1,Scan.PDF", pdf), 1, "Other", m_stop);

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
        ErrorTextOf([&] { PrintDocumentFile(Document("1,1,a.txt", "a"), 1, "Missing", m_stop); });
    EXPECT_NE(message.find("does not exist"), std::string::npos) << message;
    EXPECT_FALSE(
        ErrorTextOf([&] { PrintDocumentFile(Document("1,0,a.txt", "a"), 0, "Office_Printer", m_stop); }).empty());
}

TEST_F(FilePrintingTest, SchedulerThatIsDownFailsDocumentsAndPictures)
{
    const std::string text = Document("1,1,a.txt", "a");
    const std::string png = Document("1,1,b.png", test::PictureBytes(QSize(8, 8), kRed));
    m_cups.StopScheduler();

    const std::string document = ErrorTextOf([&] { PrintDocumentFile(text, 1, "Office_Printer", m_stop); });
    EXPECT_TRUE(document.starts_with("The printing service (CUPS) does not answer")) << document;
    EXPECT_FALSE(ErrorTextOf([&] { PrintImageFile(png, 1, "Office_Printer", m_stop); }).empty());

    m_cups.StartScheduler();
    EXPECT_TRUE(test::CupsJobs("Office_Printer").empty());
    EXPECT_EQ(m_office->AcceptedCount(), 0U);
}

TEST_F(FilePrintingTest, OfficeDocumentsAreConvertedByLibreOfficeAndThePdfPrinted)
{
    const std::string rtf = R"({\rtf1\ansi Pellora report\par})";
    PrintDocumentFile(Document("1,2,Report.DOCX", rtf), 2, "Office_Printer", m_stop);
    // LibreOffice names its PDF after the name without the last extension.
    PrintDocumentFile(Document("1,1,a.doc.old.doc", rtf), 1, "Office_Printer", m_stop);
    PrintDocumentFile(Document("1,1,letter.odt", test::OdtBytes("Pellora letter")), 1, "Office_Printer", m_stop);

    // The box saw copies of the documents only, and what it wrote went with
    // each conversion.
    EXPECT_EQ(test::NamesBelow(m_documents.Path()),
              (std::vector<std::string>{"1,1,a.doc.old.doc", "1,1,letter.odt", "1,2,Report.DOCX"}));
    EXPECT_TRUE(test::NamesBelow(Jobs()).empty());
    ASSERT_TRUE(m_office->WaitForConnections(3, std::chrono::seconds(60)));
    const std::vector<std::string> printed = m_office->Connections();
    // lpr's copies reach a raw queue as the document repeated.
    const std::string report = printed[0].substr(0, printed[0].size() / 2);
    EXPECT_TRUE(report.starts_with("%PDF-"));
    EXPECT_EQ(printed[0], report + report);
    EXPECT_NE(test::PdfText(printed[0]).find("Pellora report"), std::string::npos);
    EXPECT_NE(test::PdfText(printed[2]).find("Pellora letter"), std::string::npos);
    const std::vector<test::CupsJob> jobs = test::CupsJobs("Office_Printer");
    ASSERT_EQ(jobs.size(), 3U);
    EXPECT_EQ(jobs[0].Name, "1,2,Report.pdf");
    EXPECT_EQ(jobs[0].Copies, 2);
    EXPECT_EQ(jobs[1].Name, "1,1,a.doc.old.pdf");

    // LibreOffice's settings live in a directory of the user's own, and each
    // conversion's went with it.
    EXPECT_TRUE(fs::is_directory(Slot(0)));
    EXPECT_EQ(ModeOf(Slot(0)), 0700U);
    EXPECT_TRUE(fs::is_empty(Slot(0)));
}

TEST_F(FilePrintingTest, LibreOfficeMissingOrWithoutAPdfIsReported)
{
    constexpr const char* kRequired = "LibreOffice software is required for printing this kind of document.";
    const std::string odt = Document("1,1,it's $(touch pwned) a.odt", test::OdtBytes("x"));

    PutOnPath({}, false);
    EXPECT_EQ(ErrorTextOf([&] { PrintDocumentFile(odt, 1, "Office_Printer", m_stop); }), kRequired);

    // LibreOffice ends with 0 when it could not convert: only the missing PDF tells.
    PutOnPath({{"libreoffice", "#!/bin/sh\nexit 0\n"}}, true);
    EXPECT_EQ(ErrorTextOf([&] { PrintDocumentFile(odt, 1, "Office_Printer", m_stop); }), kRequired);
    EXPECT_TRUE(test::CupsJobs("Office_Printer").empty());

    // Each argument whole, whatever the name holds: this one gives them back
    // as its PDF, named as LibreOffice names it. The box sees the copy in the
    // conversion's own folder.
    PutOnPath({{"libreoffice", "#!/bin/sh\nfor a in \"$@\"; do last=\"$a\"; done\n"
                               "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"${last%.*}.pdf\"\n"}},
              true);
    PrintDocumentFile(odt, 1, "Office_Printer", m_stop);
    ASSERT_TRUE(m_office->WaitForConnections(1, std::chrono::seconds(60)));
    const std::string box = Jobs().string() + "PLRAConvert1/box";
    EXPECT_EQ(m_office->Connections()[0], "--headless\n-env:UserInstallation=file://" + m_home.Path().string() +
                                              "/.corvessa/plra/LibO_Conversion/profile\n--convert-to\npdf\n--outdir\n" +
                                              box + "\n" + box + "/1,1,it's $(touch pwned) a.odt\n");
    EXPECT_EQ(test::CupsJobs("Office_Printer")[0].Name, "1,1,it's $(touch pwned) a.pdf");
    EXPECT_FALSE(fs::exists(m_documents / "pwned"));
}

TEST_F(FilePrintingTest, ConversionReachesNoNetworkAndRunsMacrosOff)
{
    // Unboxed, LibreOffice fetches the picture while converting.
    const test::CaptureListener page;
    const std::string html =
        "<html><body><p>Pellora linked</p><img src=\"http://127.0.0.1:" + std::to_string(page.Port()) +
        "/x.png\"></body></html>";
    PrintDocumentFile(Document("1,1,linked.doc", html), 1, "Office_Printer", m_stop);

    ASSERT_TRUE(m_office->WaitForConnections(1, std::chrono::seconds(60)));
    // The web filter's PDF here carries its text as drawings: that it printed is what counts.
    EXPECT_TRUE(m_office->Connections()[0].starts_with("%PDF-"));
    EXPECT_EQ(test::CupsJobs("Office_Printer").size(), 1U);
    EXPECT_EQ(page.AcceptedCount(), 0U);
    // The settings that LibreOffice starts with: see
    // ProfileIsMadeAfreshForEachConversionAndNeverWrittenThroughALink.
}

TEST_F(FilePrintingTest, ConversionThatNeverEndsIsStoppedAfterTheTimeLimit)
{
    test::WriteFile(m_home / ".corvessa/plra/plra.config",
                    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<CONFIG ConversionTimeoutSeconds=\"2\"/>\n");
    // Only a conversion that ran for the whole limit ends with this message,
    // and nothing of it may be left running after it. (Watching it run would
    // race the limit on a loaded machine: its only traces go with it.)
    PutOnPath({{"libreoffice", "#!/bin/sh\nexec sleep 600\n"}}, true);
    const std::string odt = Document("1,1,slow.odt", test::OdtBytes("x"));

    auto converting = std::async(std::launch::async, [&] {
        return FailureRaisedBy([&] { PrintDocumentFile(odt, 1, "Office_Printer", m_stop); });
    });
    ASSERT_EQ(converting.wait_for(60s), std::future_status::ready);
    const RaisedFailure failure = converting.get();
    EXPECT_EQ(failure.Message, "The document could not be converted within 2 seconds, so it was not printed.");
    EXPECT_EQ(failure.Reason, FailureReason::ConversionTimeout);
    EXPECT_EQ(test::DescendantNames().count("sleep"), 0U);
    EXPECT_TRUE(fs::is_empty(Slot(0)));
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
    const RaisedFailure failure = FailureRaisedBy(
        [&] { PrintImageFile(Document("1,1,png.bmp", test::PictureBytes(QSize(8, 8), kRed)), 1, "Other", m_stop); });
    EXPECT_TRUE(failure.Message.starts_with("The picture \"1,1,png.bmp\" could not be loaded: ")) << failure.Message;
    EXPECT_EQ(failure.Reason, FailureReason::PictureUnreadable);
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
    for (const FileCopies& file : job.Copies()) {
        EXPECT_EQ(JobEnd([&] { PrintDocumentFile(file.FilePath, 1, "Office_Printer", stop); }), kCancelled);
    }
    EXPECT_EQ(JobEnd([&] { PrintImageFile(job.Copies()[1].FilePath, 1, "Office_Printer", stop); }), kCancelled);
    EXPECT_TRUE(test::CupsJobs("Office_Printer").empty());
}

// A stop ends LibreOffice's box at once, with every process in it.
TEST_F(FilePrintingTest, StopEndsTheConversionAndEverythingInItsBox)
{
    const fs::path started = Profile(0) / "started";
    // Like LibreOffice, it runs a helper of its own, and never ends by itself.
    PutOnPath({{"libreoffice", "#!/bin/sh\n/bin/sleep 600 &\ntouch \"$HOME/started\"\nwait\n"}}, true);
    const std::string odt = Document("1,1,endless.odt", test::OdtBytes("x"));
    // The box's programs have their profile as HOME; the box names it too.
    const std::string profile = Profile(0).string();
    StopSignal stop;
    auto printing = std::async(std::launch::async,
                               [&] { return JobEnd([&] { PrintDocumentFile(odt, 1, "Office_Printer", stop); }); });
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
    // Notes its profile in that profile (the box shows the test nothing
    // else), then ends (writing no PDF) once the test lets it, or after a
    // minute.
    PutOnPath({{"libreoffice",
                "#!/bin/sh\n"
                "for a in \"$@\"; do case \"$a\" in -env:*) profile=\"$a\";; esac; last=\"$a\"; done\n"
                "printf '%s' \"$profile\" > \"$HOME/started-$(basename \"$last\")\"\n"
                "i=0\nwhile [ ! -e \"$HOME/release\" ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\n"}},
              true);
    const std::array<fs::path, 2> profiles{Profile(0), Profile(1)};
    // The note of a conversion under way; empty when there is none.
    const auto note = [&](const std::string& name) {
        for (const fs::path& profile : profiles) {
            if (fs::exists(profile / ("started-" + name))) {
                return test::ReadFile(profile / ("started-" + name));
            }
        }
        return std::string();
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
            return JobEnd([&] { PrintDocumentFile(paths[i], 1, "Office_Printer", stops[i]); });
        }));
    }
    // Lets the running conversions go: into each profile there is.
    const auto letGo = [&] {
        for (const fs::path& profile : profiles) {
            std::ofstream(profile / "release").flush();
        }
    };
    // Whatever happens, the conversions end: the waiting ones stop, the
    // running ones are let go.
    struct Release
    {
        std::vector<StopSignal>& Stops;
        std::function<void()> LetGo;
        ~Release()
        {
            LetGo();
            for (StopSignal& stop : Stops) {
                stop.Request();
            }
        }
    } release{stops, letGo};

    const auto startedCount = [&] {
        return std::count_if(names.begin(), names.end(), [&](const std::string& name) { return !note(name).empty(); });
    };
    ASSERT_TRUE(test::WaitUntil([&] { return startedCount() == 2 && ConversionGate().Waiting() == 1; }, 60s))
        << startedCount() << " started, " << ConversionGate().Waiting() << " waiting";
    std::set<std::string> seen;
    std::size_t waiting = names.size();
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string profile = note(names[i]);
        if (!profile.empty()) {
            seen.insert(profile);
        } else {
            waiting = i;
        }
    }
    const std::string home = "-env:UserInstallation=file://" + m_home.Path().string();
    EXPECT_EQ(seen, (std::set<std::string>{home + "/.corvessa/plra/LibO_Conversion/profile",
                                           home + "/.corvessa/plra/LibO_Conversion-2/profile"}));

    // The one waiting for a turn stops waiting when asked to.
    ASSERT_LT(waiting, names.size());
    stops[waiting].Request();
    ASSERT_EQ(conversions[waiting].wait_for(5s), std::future_status::ready);
    EXPECT_EQ(conversions[waiting].get(), kCancelled);

    letGo();
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i != waiting) {
            ASSERT_EQ(conversions[i].wait_for(60s), std::future_status::ready) << names[i];
            EXPECT_EQ(conversions[i].get(), kRequired) << names[i];
        }
    }
    EXPECT_EQ(ConversionGate().Waiting(), 0U);
    // Each profile went with its conversion, notes and all; the stopped one
    // never had one.
    EXPECT_TRUE(fs::is_empty(Slot(0)));
    EXPECT_TRUE(fs::is_empty(Slot(1)));
    EXPECT_EQ(test::NamesBelow(Jobs()), std::vector<std::string>{});
}

// The box gives nothing back but a plain file of the user's own: a converter
// that leaves anything else at the PDF's name gets nothing printed, neither
// the user's file behind a link (which the box does not show) nor anything
// that could hold the program up.
TEST_F(FilePrintingTest, ConversionGivesBackNothingButAPlainFile)
{
    const fs::path secret = m_home / "secret.txt";
    test::WriteFile(secret, "the user's secret");
    fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    const std::string notAFile = "The converted document was not a plain file of the user's own, so it was not "
                                 "printed. Send the document as a PDF instead.";
    const struct
    {
        std::string Name;
        std::string Plant;  // at "$pdf"
        std::string Error;
    } cases[] = {
        {"a link to the user's file", "ln -s '" + secret.string() + "' \"$pdf\"", notAFile},
        {"a link to the document beside it", "ln -s \"$last\" \"$pdf\"", notAFile},
        {"a folder", "mkdir \"$pdf\"", notAFile},
        {"a pipe that nobody writes to", "mkfifo \"$pdf\"", notAFile},
        {"a file of more than 1 GiB", "truncate -s 1073741825 \"$pdf\"",
         "The converted document is larger than 1 GiB, so it was not printed. Send a smaller document or a PDF."},
    };
    const std::string odt = Document("1,1,letter.odt", test::OdtBytes("x"));
    for (const auto& c : cases) {
        PutOnPath({{"libreoffice",
                    "#!/bin/sh\nfor a in \"$@\"; do last=\"$a\"; done\npdf=\"${last%.*}.pdf\"\n" + c.Plant + "\n"}},
                  true);
        EXPECT_EQ(ErrorTextOf([&] { PrintDocumentFile(odt, 1, "Office_Printer", m_stop); }), c.Error) << c.Name;
        EXPECT_TRUE(test::NamesBelow(Jobs()).empty()) << c.Name;
    }
    EXPECT_TRUE(test::CupsJobs("Office_Printer").empty());
    EXPECT_EQ(m_office->AcceptedCount(), 0U);
    EXPECT_EQ(test::ReadFile(secret), "the user's secret");
}

// The box shows the document being converted alone: a converter that puts a
// link to the user's file in place of the job's next document (whose place it
// could guess) changes nothing of what prints.
TEST_F(FilePrintingTest, ConversionSeesNoOtherDocumentOfTheJob)
{
    const fs::path secret = m_home / "secret.txt";
    test::WriteFile(secret, "the user's secret");
    fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    ClientJob job(test::JobMessage(test::BuildZip({{"1,1,a.odt", test::OdtBytes("x")}, {"2,1,b.txt", "document b"}}),
                                   test::TargetBlock(kDefault)));
    ResolveTarget(job, m_scheduler);
    const UnpackedFileGroup unpacked = PrepareFileGroup(job);
    const std::string next = unpacked.Directory.Path() + "/2,1,b.txt";
    // Its PDF: what it sees beside the document.
    PutOnPath({{"libreoffice", "#!/bin/sh\nfor a in \"$@\"; do last=\"$a\"; done\n"
                               "ln -sf '" +
                                   secret.string() + "' '" + next +
                                   "'\n"
                                   "ls -A \"$(dirname \"$last\")\" > \"${last%.*}.pdf\"\n"}},
              true);
    PrintJob(job, FindPrintDestination(job), m_stop);

    ASSERT_TRUE(m_office->WaitForConnections(2, 60s));
    EXPECT_EQ(m_office->Connections(), (std::vector<std::string>{"1,1,a.odt\n1,1,a.pdf\n", "document b"}));
    EXPECT_EQ(test::ReadFile(next), "document b");
    EXPECT_FALSE(fs::is_symlink(next));
}

// Each conversion gets a fresh profile, made from the program's own settings:
// links and marks that one conversion leaves in its profile are gone at the
// next, and nothing is ever written through them, here to the user's own
// LibreOffice settings (which the box does not show).
TEST_F(FilePrintingTest, ProfileIsMadeAfreshForEachConversionAndNeverWrittenThroughALink)
{
    const fs::path own = m_home / ".config/libreoffice/4/user";
    const fs::path ownSettings = own / "registrymodifications.xcu";
    test::WriteFile(ownSettings, "the user's own settings");
    fs::last_write_time(ownSettings, fs::file_time_type::clock::now() - std::chrono::hours(24));
    const fs::file_time_type ownTime = fs::last_write_time(ownSettings);
    const std::string odt = Document("1,1,letter.odt", test::OdtBytes("x"));
    // Each gives back, as its PDF, what its profile holds and the settings in
    // it, then leaves a mark and links for the next.
    const std::string report =
        "for a in \"$@\"; do last=\"$a\"; done\n"
        "{ ls -A \"$HOME\"; cat \"$HOME/user/registrymodifications.xcu\"; } > \"${last%.*}.pdf\"\n"
        "touch \"$HOME/mark\" \"$HOME/user/mark\"\n";
    const std::string plants[] = {
        // The settings file, the folder that holds it, the profile itself
        // (the box keeps that in place; what the attempt leaves is a link in it).
        "ln -sf '" + ownSettings.string() + "' \"$HOME/user/registrymodifications.xcu\"\n",
        "rm -rf \"$HOME/user\"\nln -s '" + own.string() + "' \"$HOME/user\"\n",
        "rm -rf \"$HOME\"\nln -s '" + own.string() + "' \"$HOME\"\n",
    };
    for (std::size_t i = 0; i <= std::size(plants); ++i) {
        PutOnPath({{"libreoffice", "#!/bin/sh\n" + report + (i < std::size(plants) ? plants[i] : "")}}, true);
        PrintDocumentFile(odt, 1, "Office_Printer", m_stop);
        ASSERT_TRUE(m_office->WaitForConnections(i + 1, std::chrono::seconds(60))) << i;
        const std::string found = m_office->Connections()[i];
        EXPECT_TRUE(found.starts_with("user\n<?xml")) << found;
        EXPECT_NE(found.find("<prop oor:name=\"DisableMacrosExecution\" oor:op=\"fuse\"><value>true</value>"),
                  std::string::npos)
            << found;
        EXPECT_EQ(found, m_office->Connections()[0]) << i;
    }
    EXPECT_EQ(test::ReadFile(ownSettings), "the user's own settings");
    EXPECT_EQ(fs::last_write_time(ownSettings), ownTime);
    EXPECT_EQ(test::NamesBelow(own), std::vector<std::string>{"registrymodifications.xcu"});
    EXPECT_TRUE(fs::is_empty(Slot(0)));
}

// The box gets none of the program's environment, here the vault's password
// and any other variable, and not through bubblewrap's own first process
// either: the converter gives back every environment it can read in the box.
TEST_F(FilePrintingTest, ConversionGetsOnlyTheEnvironmentItNeeds)
{
    m_environment.Set("PELLORA_VAULT_PASSWORD", "vault-password-4711")
        .Set("PELLORA_OTHER_VARIABLE", "other-value-0815")
        .Set("LANG", "de_DE.UTF-8")
        .Unset("LC_ALL");
    PutOnPath(
        {{"libreoffice", "#!/bin/sh\nfor a in \"$@\"; do last=\"$a\"; done\n"
                         "{ tr '\\0' '\\n' < /proc/$$/environ; echo --; "
                         "for f in /proc/[0-9]*/environ; do tr '\\0' '\\n' < \"$f\"; done; } > \"${last%.*}.pdf\"\n"}},
        true);
    PrintDocumentFile(Document("1,1,letter.odt", test::OdtBytes("x")), 1, "Office_Printer", m_stop);
    ASSERT_TRUE(m_office->WaitForConnections(1, std::chrono::seconds(60)));
    const std::string printed = m_office->Connections()[0];

    std::vector<std::string> lines;
    std::istringstream stream(printed);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    const auto separator = std::find(lines.begin(), lines.end(), "--");
    ASSERT_NE(separator, lines.end()) << printed;
    const std::set<std::string> converters(lines.begin(), separator);
    const std::string profile = Profile(0).string();
    EXPECT_EQ(converters,
              (std::set<std::string>{"HOME=" + profile, "LANG=de_DE.UTF-8", "PATH=/usr/local/bin:/usr/bin:/bin",
                                     "PWD=/", "UserInstallation=file://" + profile}));
    const std::set<std::string> allowed{"HOME", "LANG", "PATH", "PWD", "UserInstallation"};
    for (auto line = std::next(separator); line != lines.end(); ++line) {
        EXPECT_EQ(allowed.count(line->substr(0, line->find('='))), 1U) << *line;
    }
    EXPECT_EQ(printed.find("vault-password-4711"), std::string::npos);
    EXPECT_EQ(printed.find("other-value-0815"), std::string::npos);
}

// Another account fills the shared temporary directory with the names the
// program used to take there. Raw jobs and file jobs print all the same, from
// a folder of the user's own that they leave empty.
TEST_F(FilePrintingTest, OtherAccountsNamesInTheTemporaryDirectoryStopNoJob)
{
    const test::TemporaryDirectory shared(test::kTemporaryDirectoryForAll);
    // Like /tmp: anyone may add to it, nobody may remove others' names.
    fs::permissions(shared.Path(), fs::perms::all | fs::perms::sticky_bit);
    m_environment.Set("TEMP", shared.Path().string());
    const std::optional<int> planted = test::RunAsNobody(shared.Path(), [] {
        for (int number = 1; number <= 100; ++number) {
            const std::string n = std::to_string(number);
            const FileDescriptor file(::open(("tmpfile" + n).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
            if (!file.IsValid() || ::mkdir(("PLRATemp" + n + ".dir").c_str(), 0755) != 0) {
                return 1;
            }
        }
        return 0;
    });
    if (!planted) {
        GTEST_SKIP() << "no account nobody";
    }
    ASSERT_EQ(*planted, 0);

    PrintRawToPrinter(1, "Other", "raw job", m_stop);
    ClientJob job(
        test::JobMessage(test::BuildZip({{"1,1,a.txt", "file job"}}), test::TargetBlock(kInstalled, "Other")));
    ResolveTarget(job, m_scheduler);
    {
        const UnpackedFileGroup unpacked = PrepareFileGroup(job);
        PrintJob(job, FindPrintDestination(job), m_stop);
    }
    ASSERT_TRUE(m_other->WaitForConnections(2));
    EXPECT_EQ(m_other->Connections(), (std::vector<std::string>{"raw job", "file job"}));

    const fs::path jobs = Jobs();
    const fs::path outer = jobs.parent_path().parent_path();
    EXPECT_EQ(outer.parent_path(), shared.Path());
    for (const fs::path& folder : {outer, jobs.parent_path()}) {
        struct stat info
        {
        };
        ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode)) << folder;
        EXPECT_EQ(info.st_mode & 07777U, 0700U) << folder;
        EXPECT_EQ(info.st_uid, ::geteuid()) << folder;
    }
    EXPECT_TRUE(test::NamesBelow(jobs).empty());
    // The other account's names are all there as they were, beside ours.
    EXPECT_EQ(test::NamesBelow(shared.Path()).size(), 200U + 2U);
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
