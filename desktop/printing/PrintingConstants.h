#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

// Fixed values and texts of printing: the scheduler client, raw jobs, file
// groups, office documents and pictures.
namespace pellora::printing
{
// A job's index of the system default printer.
inline constexpr int kDefaultPrinterIndex = -1;

// How long the print scheduler (CUPS) may stay silent on a request, and how
// long lpr may take for a job before its size counts.
inline constexpr std::chrono::seconds kSchedulerTimeLimit{10};
inline constexpr const char* kSchedulerTimedOut =
    "The printing service (CUPS) did not answer within 10 seconds, so the job was not printed.";
// Data on its way to a printer must move at 1 MiB per 10 seconds on average,
// on top of the time limit of the way it takes (lpr: the scheduler's; a
// network printer: the stall limit, per MiB started).
inline constexpr std::chrono::seconds kTimePerMiB{10};
inline constexpr std::uint64_t kBytesPerMiB = std::uint64_t{1} << 20U;

// Why a job ended unprinted when the program was asked to close.
inline constexpr const char* kProgramClosed = "Pellora was closed before the job was printed.";

// The printer list reply: names joined by "|".
inline constexpr char kPrinterListSeparator = '|';

// LibreOffice conversions that may run at once in the whole program, and the
// user installation each one uses, below the home directory of the account
// the program runs as: two runs sharing one at once fail without a word.
inline constexpr std::size_t kMaxConversions = 2;
inline constexpr std::array<std::string_view, kMaxConversions> kLibreOfficeProfileDirectories = {
    "/.corvessa/plra/LibO_Conversion", "/.corvessa/plra/LibO_Conversion-2"};
// Each conversion's own folder in the program's private folder: "PLRAConvert"
// and a number.
inline constexpr std::string_view kConversionPrefix = "PLRAConvert";

// Picture options in a file name, in inches, and the orientation letters.
inline constexpr std::string_view kRightEdgeTag = "PW=";
inline constexpr std::string_view kBottomEdgeTag = "PH=";
inline constexpr std::string_view kLeftEdgeTag = "PX=";
inline constexpr std::string_view kTopEdgeTag = "PY=";
inline constexpr std::string_view kOrientationTag = "PO=";
inline constexpr char kLandscape = 'L';
inline constexpr char kPortrait = 'P';

// Printer selection.
inline constexpr const char* kNoPrintersDefined = "No printers defined!";
inline constexpr const char* kCannotSelectDefault = "Unable to set default printer!";

// lpr.
// Used when lpr failed without saying why.
inline constexpr const char* kLprNotRun = "The print command lpr could not be run.";
inline constexpr const char* kLprFailed = "The print command lpr failed with exit status ";
// Put before lpr's own message when the scheduler does not answer: lpr then
// reports every printer as missing, which would send the user looking in the
// wrong place.
inline constexpr const char* kSchedulerNotAnswering =
    "The printing service (CUPS) does not answer, so the job was not printed. ";

// Raw jobs.
inline constexpr const char* kTempFileFailed = "PLRA could not create the temporary file to print. Cancelling job";
// A network printer that took no connection (%1: the error number) and a
// socket error (%1: its code, %2: the socket layer's message), as the user
// sees them; the page reads a sentence with the printer's address instead.
inline constexpr const char* kConnectFailed = "Could not connect to the network printer.Connection Error: %1";
inline constexpr const char* kSocketError = "Could not connect to the network printer\".\r\nError: %1 - %2";
// %1: the printer's address and port, %2: the socket layer's message.
inline constexpr const char* kConnectFailedForPage = "Could not connect to the network printer %1: %2";
inline constexpr const char* kStalledForPage = "The network printer %1 stopped taking data: %2";
inline constexpr const char* kSendFailedForPage = "Could not send the job to the network printer %1: %2";
inline constexpr const char* kRawParallelRefused =
    "Direct printing to LPT port is not supported. Use CUPS to install the LPT printer and then specify the "
    "assigned printer name instead of the LPT port number.";
inline constexpr const char* kRawSerialRefused =
    "Direct printing to Serial port (RS232) is not supported. Use CUPS to install the Serial (RS232) printer and "
    "then specify the assigned printer name instead of the Serial port info.";
inline constexpr const char* kInvalidTarget = "The data received is invalid. Cancelling job";
// Network printer targets. %1: the allowed ports, %2: the target.
inline constexpr const char* kNetworkPortRefused =
    "Pellora prints to network printers only on printer ports (%1). %2 is not one; an administrator can add ports "
    "with NetworkPrinterPorts in plra.config.";
// %1: the target (and the address it resolved to).
inline constexpr const char* kNetworkAddressRefused =
    "Pellora prints to network printers only at a single printer's address. %1 is an unspecified, multicast or "
    "broadcast address; give the printer's own address.";

// The most copies the printing system (CUPS) makes of one job.
inline constexpr int kMaxCopies = 9'999;
// %1: the copies asked for.
inline constexpr const char* kTooManyCopies =
    "Pellora prints at most 9,999 copies of a document; this job asks for %1. Send fewer copies.";

// Documents and pictures.
inline constexpr const char* kLibreOfficeRequired =
    "LibreOffice software is required for printing this kind of document.";
// %1: the time limit in seconds.
inline constexpr const char* kConversionTimedOut =
    "The document could not be converted within %1 seconds, so it was not printed.";
inline constexpr const char* kLibreOfficeProfileFailed = "The private LibreOffice settings folder could not be made: ";
// What a conversion gave back in place of its PDF, and copies that failed.
inline constexpr const char* kConvertedNotAFile =
    "The converted document was not a plain file of the user's own, so it was not printed. Send the document as a "
    "PDF instead.";
inline constexpr const char* kConvertedTooLarge =
    "The converted document is larger than 1 GiB, so it was not printed. Send a smaller document or a PDF.";
inline constexpr const char* kConversionFilesFailed =
    "The files for converting the document could not be written, so it was not printed. Make room in the "
    "temporary folder and print again.";
// Targets that name no CUPS printer: documents and pictures need one.
inline constexpr const char* kFileNetworkRefused =
    "Documents and pictures cannot be printed directly to a network printer. Use CUPS to install the network "
    "printer and then specify the assigned printer name instead of its address.";
inline constexpr const char* kFileParallelRefused =
    "Documents and pictures cannot be printed directly to an LPT port. Use CUPS to install the LPT printer and then "
    "specify the assigned printer name instead of the LPT port number.";
inline constexpr const char* kFileSerialRefused =
    "Documents and pictures cannot be printed directly to a Serial port (RS232). Use CUPS to install the Serial "
    "(RS232) printer and then specify the assigned printer name instead of the Serial port info.";
// %1: the picture's name, %2: the loader's reason.
inline constexpr const char* kPictureNotLoaded = "The picture \"%1\" could not be loaded: %2";
// %1: the printer's name.
inline constexpr const char* kPrinterMissing = "The printer \"%1\" is not installed.";
inline constexpr const char* kPrintRunFailed = "The printer \"%1\" could not start the print job.";
}  // namespace pellora::printing
