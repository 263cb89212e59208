#include "desktop/printing/FilePrinting.h"

#include <QImage>
#include <QImageReader>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <unistd.h>
#include <vector>

#include "common/Ascii.h"
#include "common/ChildProcess.h"
#include "common/Error.h"
#include "common/FindOnPath.h"
#include "common/StopSignal.h"
#include "common/TextFormat.h"
#include "common/UserAccount.h"
#include "desktop/jobs/ClientJob.h"
#include "desktop/jobs/JobError.h"
#include "desktop/printing/ConversionBox.h"
#include "desktop/printing/CountingGate.h"
#include "desktop/printing/ImageOptions.h"
#include "desktop/printing/JobCancelled.h"
#include "desktop/printing/Lpr.h"
#include "desktop/printing/PrinterCanvas.h"
#include "desktop/printing/PrintingConstants.h"
#include "desktop/printing/SchedulerClient.h"
#include "desktop/unpacking/UnpackingValues.h"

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

std::string FileName(std::string_view filePath)
{
    const std::size_t slash = filePath.rfind(unpacking::kPathSeparator);
    return std::string(slash == std::string_view::npos ? filePath : filePath.substr(slash + 1));
}

// Converts the document of the conversion folder to PDF and returns the path
// of the PDF taken out of the box.
std::string ConvertToPdf(const ConversionFolder& conversion, const StopSignal& stop)
{
    // Each LibreOffice is a large program: a few at once are all a desktop
    // bears, and each needs a user installation of its own.
    const CountingGate::Slot slot = ConversionGate().Take(stop);
    // Looked up on PATH, like any command the user would type, and run in a
    // box: the document comes from a web page.
    const std::optional<std::string> program = FindOnPath("libreoffice");
    if (!program) {
        throw JobError(FailureReason::ConversionFailed, printing::kLibreOfficeRequired);
    }
    // The slot's folder is the user's own, so no other account can prepare
    // it and the user's own LibreOffice profile stays untouched; the profile
    // in it is made for this conversion alone.
    const std::string home = GetOwnHomeDir();
    const std::string slotDirectory = home + std::string(printing::kLibreOfficeProfileDirectories.at(slot.Number()));
    if (home.empty()) {
        throw JobError(FailureReason::ConversionFailed, printing::kLibreOfficeProfileFailed + slotDirectory);
    }
    const ConversionProfile profile(slotDirectory);
    const std::vector<std::string> arguments{
        "--headless",
        "-env:UserInstallation=" + profile.Url(),
        "--convert-to",
        "pdf",
        "--outdir",
        conversion.BoxDirectory(),
        conversion.Document(),
    };
    const BoxedCommand boxed = BuildBoxedCommand(*program, arguments, conversion.BoxDirectory(), profile);
    const std::chrono::seconds limit = ConversionTimeLimit();
    // A stop ends the box at once: its processes die with it.
    const CommandResult result = RunCommand(boxed.Executable, boxed.Arguments, limit, &stop);
    if (result.Cancelled) {
        throw JobCancelled();
    }
    if (result.TimedOut) {
        throw JobError(FailureReason::ConversionTimeout,
                       FormatText(printing::kConversionTimedOut, {std::to_string(limit.count())}));
    }
    if (!result.Success) {
        throw JobError(FailureReason::ConversionFailed, printing::kLibreOfficeRequired);
    }
    // LibreOffice exits 0 even when it could not load the document, so only
    // the PDF itself tells that the conversion worked.
    return conversion.TakePdf(stop);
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
        throw JobError(
            FailureReason::PictureUnreadable,
            FormatText(printing::kPictureNotLoaded, {FileName(filePath), reader.errorString().toStdString()}));
    }
    return picture;
}

template <std::size_t N> bool Contains(const std::array<std::string_view, N>& list, std::string_view value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}
}  // namespace

CountingGate& ConversionGate()
{
    static CountingGate gate(printing::kMaxConversions);
    return gate;
}

std::string LowerCaseExtension(std::string_view filePath)
{
    const std::string name = FileName(filePath);
    const std::size_t dot = name.rfind(kExtensionDot);
    if (dot == std::string::npos) {
        return {};
    }
    return ascii::ToLower(std::string_view(name).substr(dot));
}

bool IsImageExtension(std::string_view extension)
{
    return Contains(kPictureExtensions, extension);
}

bool IsOfficeExtension(std::string_view extension)
{
    return Contains(kOfficeExtensions, extension);
}

void PrintDocumentFile(const std::string& filePath, std::int32_t copies, const std::string& printerName,
                       const StopSignal& stop)
{
    ThrowIfStopped(stop);
    if (!IsOfficeExtension(LowerCaseExtension(filePath))) {
        RunLpr(copies, printerName, filePath, LprMode::Filtered, stop);
        return;
    }
    const ConversionFolder conversion(filePath, stop);
    RunLpr(copies, printerName, ConvertToPdf(conversion, stop), LprMode::Filtered, stop);
}

void PrintImageFile(const std::string& filePath, std::int32_t copies, const std::string& printerName,
                    const StopSignal& stop)
{
    ThrowIfStopped(stop);
    const QImage picture = LoadPicture(filePath);
    const std::string name = FileName(filePath);
    const ImageOptions options = ReadImageOptions(name);

    PrinterCanvas canvas(printerName, stop);
    canvas.SetTitle(QString::fromStdString(name));
    canvas.SetCopies(copies);
    canvas.SetOrientation(options.Orientation);
    canvas.BeginDocument();
    canvas.StretchDraw(PlacePicture(options, picture.size(), canvas.PrintableSize(), canvas.HorizontalResolution(),
                                    canvas.VerticalResolution()),
                       picture);
    canvas.EndDocument();
}

void PrintFileJob(const ClientJob& job, const std::string& queue, const StopSignal& stop)
{
    try {
        for (const FileCopies& entry : job.Copies()) {
            if (IsImageExtension(LowerCaseExtension(entry.FilePath))) {
                PrintImageFile(entry.FilePath, entry.CopyCount, queue, stop);
            } else {
                PrintDocumentFile(entry.FilePath, entry.CopyCount, queue, stop);
            }
        }
    } catch (const JobCancelled&) {
        throw;
    } catch (const std::exception&) {
        // A printer removed since the target was resolved is named, rather
        // than left to lpr's words. When the scheduler cannot tell now, the
        // job's own failure says more.
        bool missing = false;
        try {
            const PrinterPresence presence = SchedulerClient(&stop).Presence(queue);
            missing = presence == PrinterPresence::Missing || presence == PrinterPresence::OtherCase;
        } catch (const JobCancelled&) {
            throw;
        } catch (const Error&) {
            missing = false;
        }
        if (missing) {
            throw JobError(FailureReason::PrinterNotFound, FormatText(printing::kPrinterMissing, {queue}));
        }
        throw;
    }
}
}  // namespace pellora
