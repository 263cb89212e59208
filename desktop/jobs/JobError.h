#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "common/Error.h"

namespace pellora
{
// Why a job did not print, as a page can branch on it: each has a stable code
// on the wire (ReasonCode), beside the message for people.
enum class FailureReason
{
    None,  // printed
    PrinterNotFound,
    PrinterNameCase,  // a printer of that name exists in another letter case
    SchedulerUnavailable,
    NoDefaultPrinter,
    NetworkUnreachable,
    NetworkRefused,
    NetworkPortNotAllowed,
    NetworkAddressNotAllowed,
    NetworkStalled,
    TooManyCopies,
    InvalidMessage,
    ArchiveTooLarge,
    ConversionFailed,
    ConversionTimeout,
    FolderInArchive,
    InvalidFileName,
    UnsupportedTarget,  // documents to a network printer; LPT and serial ports
    PictureUnreadable,
    SiteBlocked,  // on a block list, or blocked on this connection
    SiteRefused,  // the user answered Block, or the site could not be asked
    DialogCancelled,
    Quit,         // the program closed before the job printed
    PrintFailed,  // the printing system did not take the job; any other failure
};

// The wire code: "" for None, else for example "printer-not-found".
[[nodiscard]] std::string_view ReasonCode(FailureReason reason) noexcept;

// A job's failure that says why. The message is the one the user is shown;
// the page's message, when given, says the same as a sentence with the
// details a page can use (the network printer's address, say).
class JobError : public Error
{
public:
    JobError(FailureReason reason, const std::string& message, std::string pageMessage = {});

    [[nodiscard]] FailureReason Reason() const noexcept { return m_reason; }
    // The message for the page: the page's own, else what().
    [[nodiscard]] std::string PageMessage() const;

private:
    FailureReason m_reason;
    std::string m_pageMessage;
};

// The reason a failure carries: a JobError's own, InvalidMessage for a
// ConversionError, PrintFailed for any other.
[[nodiscard]] FailureReason ReasonOf(const std::exception& error) noexcept;
// The message a page gets for a failure: a JobError's page message, else what().
[[nodiscard]] std::string PageMessageOf(const std::exception& error);
}  // namespace pellora
