#pragma once

#include <array>
#include <string_view>

// Fixed values and texts of file printing: the unpacked file group, office
// documents through LibreOffice and lpr, pictures on the printer canvas.
namespace pellora::fileprinting
{
using namespace std::string_view_literals;

// The archive is stored as "PLRATemp" and a number in the temporary
// directory and unpacked next to it, into the same name followed by ".dir".
inline constexpr std::string_view kArchivePrefix = "PLRATemp";
inline constexpr std::string_view kGroupDirectorySuffix = ".dir";
// How many fresh archive names are tried when a group directory of that name
// is already there (left over, or made by someone else).
inline constexpr int kMaxGroupDirectoryAttempts = 100;
// The group directory and what is unpacked into it belong to the user alone.
inline constexpr unsigned kPrivateDirectoryMode = 0700;
inline constexpr unsigned kPrivateFileMode = 0600;

// Archive entry names: order number, copies, then the document's own name.
inline constexpr char kNameFieldSeparator = ',';
inline constexpr std::size_t kMinNameFields = 3;
inline constexpr char kPathSeparator = '/';

inline constexpr const char* kInvalidFileName = "Invalid file name";
inline constexpr const char* kArchiveNotStored = "PLRA could not store the documents to print. Cancelling job";
inline constexpr const char* kArchiveNotRead = "The documents to print could not be unpacked: ";
inline constexpr const char* kEntryNotWritten = "The document could not be unpacked: ";

// Extensions, compared in lower case.
inline constexpr std::array kPictureExtensions{".bmp"sv, ".xpm"sv, ".ico"sv, ".jpg"sv, ".jpeg"sv,
                                               ".png"sv, ".pnm"sv, ".pbm"sv, ".pgm"sv, ".ppm"sv};
inline constexpr std::array kOfficeExtensions{".doc"sv, ".docx"sv, ".rtf"sv,  ".xls"sv, ".xlsx"sv,
                                              ".ppt"sv, ".pps"sv,  ".pptx"sv, ".odt"sv};
inline constexpr char kExtensionDot = '.';
inline constexpr std::string_view kPdfExtension = ".pdf";

// Office documents become PDF through LibreOffice, looked up on PATH like any
// command the user would type. Its user installation lives in a directory of
// the user's own below the home directory, so no other account can prepare it
// and the user's own LibreOffice profile stays untouched.
inline constexpr const char* kLibreOfficeProgram = "libreoffice";
inline constexpr const char* kLibreOfficeHeadless = "--headless";
inline constexpr const char* kLibreOfficeProfileOption = "-env:UserInstallation=";
inline constexpr const char* kLibreOfficeConvertTo = "--convert-to";
inline constexpr const char* kLibreOfficePdf = "pdf";
inline constexpr const char* kLibreOfficeOutDir = "--outdir";
inline constexpr std::string_view kLibreOfficeProfileDirectory = "/.corvessa/plra/LibO_Conversion";
inline constexpr const char* kLibreOfficeRequired =
    "LibreOffice software is required for printing this kind of document.";
inline constexpr const char* kLibreOfficeProfileFailed = "The private LibreOffice settings folder could not be made: ";

// Targets that name no CUPS printer: documents and pictures need one.
inline constexpr const char* kNetworkRefused =
    "Documents and pictures cannot be printed directly to a network printer. Use CUPS to install the network "
    "printer and then specify the assigned printer name instead of its address.";
inline constexpr const char* kParallelRefused =
    "Documents and pictures cannot be printed directly to an LPT port. Use CUPS to install the LPT printer and then "
    "specify the assigned printer name instead of the LPT port number.";
inline constexpr const char* kSerialRefused =
    "Documents and pictures cannot be printed directly to a Serial port (RS232). Use CUPS to install the Serial "
    "(RS232) printer and then specify the assigned printer name instead of the Serial port info.";

// Pictures: options in the file name, in inches, and the canvas print run.
inline constexpr std::string_view kRightEdgeTag = "PW=";
inline constexpr std::string_view kBottomEdgeTag = "PH=";
inline constexpr std::string_view kLeftEdgeTag = "PX=";
inline constexpr std::string_view kTopEdgeTag = "PY=";
inline constexpr std::string_view kOrientationTag = "PO=";
inline constexpr char kLandscape = 'L';
inline constexpr char kPortrait = 'P';

// Followed by the picture's name, kPictureNotLoadedEnd and the loader's reason.
inline constexpr const char* kPictureNotLoaded = "The picture \"";
inline constexpr const char* kPictureNotLoadedEnd = "\" could not be loaded: ";
// Followed by the printer's name and the end text.
inline constexpr const char* kPrinterMissing = "The printer \"";
inline constexpr const char* kPrinterMissingEnd = "\" is not installed.";
inline constexpr const char* kPrintRunFailedEnd = "\" could not start the print job.";
}  // namespace pellora::fileprinting
