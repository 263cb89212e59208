#include "desktop/printing/FilePrinting.h"

#include <QImage>
#include <QImageReader>
#include <QUrl>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/ChildProcess.h"
#include "common/Error.h"
#include "desktop/jobs/ClientJob.h"
#include "desktop/printing/ConversionBox.h"
#include "desktop/printing/CopyLimit.h"
#include "desktop/printing/ImageOptions.h"
#include "desktop/printing/Lpr.h"
#include "desktop/printing/PrinterCanvas.h"
#include "desktop/printing/SchedulerClient.h"
#include "desktop/printing/PrintingConstants.h"

namespace pellora
{
namespace
{
using namespace std::string_view_literals;

// Extensions, compared in lower case.
constexpr std::array kPictureExtensions{".bmp"sv, ".xpm"sv, ".ico"sv, ".jpg"sv, ".jpeg"sv,
                                        ".png"sv, ".pnm"sv, ".pbm"sv, ".pgm"sv, ".ppm"sv};
constexpr std::array kOfficeExtensions{".doc"sv, ".docx"sv, ".rtf"sv,  ".xls"sv, ".xlsx"sv,
                                       ".ppt"sv, ".pps"sv,  ".pptx"sv, ".odt"sv};
constexpr char kExtensionDot = '.';
constexpr std::string_view kPdfExtension = ".pdf";

std::string FileName(std::string_view filePath)
{
    const std::size_t slash = filePath.rfind(printing::kPathSeparator);
    return std::string(slash == std::string_view::npos ? filePath : filePath.substr(slash + 1));
}

std::string Directory(std::string_view filePath)
{
    const std::size_t slash = filePath.rfind(printing::kPathSeparator);
    return std::string(slash == std::string_view::npos ? std::string_view() : filePath.substr(0, slash));
}

// The home of the account the program runs as: LibreOffice's settings are
// that account's own, whoever the real user behind it is.
std::string OwnHomeDirectory()
{
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') {
        return home;
    }
    const passwd* entry = ::getpwuid(::geteuid());
    return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
}

// A directory that only this account can enter, for LibreOffice's user
// installation. Made when missing; one that is a link or belongs to someone
// else is not used.
std::string PrepareLibreOfficeProfile()
{
    const std::string home = OwnHomeDirectory();
    std::string profile = home + std::string(printing::kLibreOfficeProfileDirectory);
    if (home.empty()) {
        throw Error(printing::kLibreOfficeProfileFailed + profile);
    }
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(profile).parent_path(), ignored);
    if (::mkdir(profile.c_str(), printing::kPrivateDirectoryMode) != 0 && errno != EEXIST) {
        throw Error(printing::kLibreOfficeProfileFailed + profile);
    }
    struct stat info
    {
    };
    if (::lstat(profile.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
        ::chmod(profile.c_str(), printing::kPrivateDirectoryMode) != 0) {
        throw Error(printing::kLibreOfficeProfileFailed + profile);
    }
    return profile;
}

// Converts an office document to PDF next to it and returns the PDF's path.
// LibreOffice names its output after the document's name without its last
// extension, and exits 0 even when it could not load the document, so only
// the PDF itself tells that the conversion worked.
std::string ConvertToPdf(const std::string& filePath)
{
    const std::string directory = Directory(filePath);
    const std::string name = FileName(filePath);
    std::string pdf =
        directory + printing::kPathSeparator + name.substr(0, name.rfind(kExtensionDot)) + std::string(kPdfExtension);

    // The user installation is a directory of the user's own, so no other
    // account can prepare it and the user's own LibreOffice profile stays
    // untouched. A URL: characters such as spaces in the home directory's
    // path are escaped.
    const std::string profileDirectory = PrepareLibreOfficeProfile();
    const std::string profile =
        QUrl::fromLocalFile(QString::fromStdString(profileDirectory)).toString(QUrl::FullyEncoded).toStdString();
    const std::vector<std::string> arguments{
        "--headless", "-env:UserInstallation=" + profile, "--convert-to", "pdf", "--outdir", directory, filePath,
    };
    // Looked up on PATH, like any command the user would type, and run in a
    // box: the document comes from a web page.
    const std::string program = FindOnPath("libreoffice");
    if (program.empty()) {
        throw Error(printing::kLibreOfficeRequired);
    }
    LockDownProfile(profileDirectory);
    const BoxedCommand boxed = BuildBoxedCommand(program, arguments, directory, profileDirectory);
    const std::chrono::seconds limit = ConversionTimeLimit();
    const CommandResult result = RunCommand(boxed.Executable, boxed.Arguments, limit);
    if (result.TimedOut) {
        throw Error(printing::kConversionTimedOut + std::to_string(limit.count()) + printing::kConversionTimedOutEnd);
    }
    std::error_code ignored;
    if (!result.Success || !std::filesystem::is_regular_file(pdf, ignored)) {
        throw Error(printing::kLibreOfficeRequired);
    }
    return pdf;
}

QImage LoadPicture(const std::string& filePath)
{
    // The format follows the extension, not the content.
    std::string format = LowerCaseExtension(filePath);
    format.erase(0, 1);
    // Qt reads every portable anymap through its ppm reader.
    if (format == "pnm") {
        format = "ppm";
    }
    QImageReader reader(QString::fromStdString(filePath), QByteArray::fromStdString(format));
    reader.setDecideFormatFromContent(false);
    QImage picture = reader.read();
    if (picture.isNull()) {
        throw Error(printing::kPictureNotLoaded + FileName(filePath) + printing::kPictureNotLoadedEnd +
                    reader.errorString().toStdString());
    }
    return picture;
}

const char* RefusedTarget(ClientPrinter kind)
{
    switch (kind) {
    case ClientPrinter::Network:
        return printing::kFileNetworkRefused;
    case ClientPrinter::Parallel:
        return printing::kFileParallelRefused;
    case ClientPrinter::Serial:
        return printing::kFileSerialRefused;
    case ClientPrinter::Default:
    case ClientPrinter::Installed:
    case ClientPrinter::Dialog:
        break;
    }
    return nullptr;
}

template <std::size_t N> bool Contains(const std::array<std::string_view, N>& list, std::string_view value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}
}  // namespace

std::string LowerCaseExtension(std::string_view filePath)
{
    const std::string name = FileName(filePath);
    const std::size_t dot = name.rfind(kExtensionDot);
    if (dot == std::string::npos) {
        return {};
    }
    std::string extension = name.substr(dot);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return extension;
}

bool IsImageExtension(std::string_view extension)
{
    return Contains(kPictureExtensions, extension);
}

bool IsOfficeExtension(std::string_view extension)
{
    return Contains(kOfficeExtensions, extension);
}

void PrintDocumentFile(std::int32_t copies, const std::string& filePath, const std::string& printerName)
{
    const std::string file = IsOfficeExtension(LowerCaseExtension(filePath)) ? ConvertToPdf(filePath) : filePath;
    RunLpr(copies, printerName, file, LprMode::Filtered);
}

void PrintImageFile(const std::string& filePath, std::int32_t copies, const std::string& printerName)
{
    const QImage picture = LoadPicture(filePath);
    const std::string name = FileName(filePath);
    const ImageOptions options = ReadImageOptions(name);

    PrinterCanvas canvas(printerName);
    canvas.SetTitle(QString::fromStdString(name));
    canvas.SetCopies(copies);
    canvas.SetOrientation(options.Orientation);
    canvas.BeginDocument();
    canvas.StretchDraw(PlacePicture(options, picture.size(), canvas.PrintableSize(), canvas.HorizontalResolution(),
                                    canvas.VerticalResolution()),
                       picture);
    canvas.EndDocument();
}

void PrintFileJob(const ClientJob& job, PrinterLayer& printers)
{
    if (const char* refused = RefusedTarget(job.ClientPrinterType())) {
        throw Error(refused);
    }
    CheckCopyLimit(job);
    // The printer was checked when the message's targets were resolved,
    // moments ago; it is not asked for again before printing.
    const std::string& printerName = job.InstalledPrinterName();
    try {
        for (const FileCopiesTuple& entry : job.Copies()) {
            if (IsImageExtension(LowerCaseExtension(entry.FilePath))) {
                PrintImageFile(entry.FilePath, entry.CopyCount, printerName);
            } else {
                PrintDocumentFile(entry.CopyCount, entry.FilePath, printerName);
            }
        }
    } catch (const std::exception&) {
        // A printer removed since then is named, rather than left to lpr's
        // words, and the print dialog does not move to it.
        if (PrinterLayer::IsMissing(printerName)) {
            throw Error(printing::kPrinterMissing + printerName + printing::kPrinterMissingEnd);
        }
        printers.SetCurrentPrinter(printerName);
        throw;
    }
    // The print dialog opens on the job's printer next.
    printers.SetCurrentPrinter(printerName);
}
}  // namespace pellora
