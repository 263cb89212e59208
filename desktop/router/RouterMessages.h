#pragma once

// The texts the request router shows the local user or sends to a page.
namespace pellora::router
{
inline constexpr const char* kUpdateRequest = "update";
inline constexpr const char* kGetPrintersRequest = "get_printers";
inline constexpr const char* kGetPrintersJsonRequest = "get_printers_json";
inline constexpr const char* kAboutRequest = "about";
inline constexpr const char* kDefaultReply = "OK";
inline constexpr const char* kErrorReplyPrefix = "Error: ";

// Appended to a page's origin to form the address whose permission is asked.
inline constexpr const char* kSiteAddressSuffix = "/plra";

inline constexpr const char* kInvalidData = "The received data is not valid.";
inline constexpr const char* kRequestRefused = "The request is invalid. The print job has been cancelled";
inline constexpr const char* kUnhandledError = "An error has occurred and the job was cancelled. Details:\r\n";
inline constexpr const char* kCancelledByUser = "The print job was cancelled by the user.";
// %1: the printer's name.
inline constexpr const char* kChosenPrinterMissing = "The printer \"%1\" chosen in the print dialog is not installed.";
}  // namespace pellora::router
