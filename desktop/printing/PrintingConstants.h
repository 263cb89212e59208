#pragma once

#include <chrono>

// Fixed values and texts of the printer layer and raw printing.
namespace pellora::printing
{
using namespace std::chrono_literals;

// Printer selection.
inline constexpr const char* kNoPrintersDefined = "No printers defined!";
inline constexpr const char* kIndexOutOfRange = "Printer index out of range!";
inline constexpr const char* kCannotSelectDefault = "Unable to set default printer!";
// The index that stands for the system default printer.
inline constexpr int kDefaultPrinterIndex = -1;

// The printer list reply.
inline constexpr char kPrinterListSeparator = '|';

// Raw printing through CUPS. `lpr` is looked up on PATH, like any command the
// user would type.
inline constexpr const char* kLprProgram = "lpr";
inline constexpr const char* kLprCopiesOption = "-#";
inline constexpr const char* kLprPrinterOption = "-P";
inline constexpr const char* kLprOptionFlag = "-o";
inline constexpr const char* kLprRawOption = "raw";
inline constexpr const char* kTempFileFailed = "PLRA could not create the temporary file to print. Cancelling job";
// Used when lpr failed without saying why.
inline constexpr const char* kLprNotRun = "The print command lpr could not be run.";
inline constexpr const char* kLprFailed = "The print command lpr failed with exit status ";
// Put before lpr's own message when the scheduler does not answer: lpr then
// reports every printer as missing, which would send the user looking in the
// wrong place.
inline constexpr const char* kSchedulerNotAnswering =
    "The printing service (CUPS) does not answer, so the job was not printed. ";
inline constexpr auto kSchedulerProbeTimeout = 1000ms;

// Raw printing to a network printer: one plain TCP connection per copy.
inline constexpr auto kNetworkConnectTimeout = 1500ms;
inline constexpr const char* kConnectFailed = "Could not connect to the network printer.Connection Error: ";
// Followed by the code, kSocketErrorSeparator and the socket layer's message.
inline constexpr const char* kSocketError = "Could not connect to the network printer\".\r\nError: ";
inline constexpr const char* kSocketErrorSeparator = " - ";

// Targets raw printing refuses or does not know.
inline constexpr const char* kParallelRefused =
    "Direct printing to LPT port is not supported. Use CUPS to install the LPT printer and then specify the "
    "assigned printer name instead of the LPT port number.";
inline constexpr const char* kSerialRefused =
    "Direct printing to Serial port (RS232) is not supported. Use CUPS to install the Serial (RS232) printer and "
    "then specify the assigned printer name instead of the Serial port info.";
inline constexpr const char* kInvalidTarget = "The data received is invalid. Cancelling job";
}  // namespace pellora::printing
