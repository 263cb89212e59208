/*
 * Turns failures into what a page is told: a stable code and a message. ReasonOf and PageMessageOf
 * take any standard exception and look at its dynamic type, so callers can catch broadly and still
 * report the precise reason a JobError carries. ReasonCode then maps that reason to its text.
 */
#include "desktop/jobs/JobError.h"

#include <utility>

namespace pellora
{
// The views refer to string literals, so they stay valid for the whole run. Pages compare these
// codes, so changing one breaks pages that branch on it.
std::string_view ReasonCode(FailureReason reason) noexcept
{
    switch (reason) {
    case FailureReason::None:
        return "";
    case FailureReason::PrinterNotFound:
        return "printer-not-found";
    case FailureReason::PrinterNameCase:
        return "printer-name-case";
    case FailureReason::SchedulerUnavailable:
        return "scheduler-unavailable";
    case FailureReason::NoDefaultPrinter:
        return "no-default-printer";
    case FailureReason::NetworkUnreachable:
        return "network-unreachable";
    case FailureReason::NetworkRefused:
        return "network-refused";
    case FailureReason::NetworkPortNotAllowed:
        return "network-port-not-allowed";
    case FailureReason::NetworkAddressNotAllowed:
        return "network-address-not-allowed";
    case FailureReason::NetworkStalled:
        return "network-stalled";
    case FailureReason::TooManyCopies:
        return "too-many-copies";
    case FailureReason::InvalidMessage:
        return "invalid-message";
    case FailureReason::ArchiveTooLarge:
        return "archive-too-large";
    case FailureReason::ConversionFailed:
        return "conversion-failed";
    case FailureReason::ConversionTimeout:
        return "conversion-timeout";
    case FailureReason::FolderInArchive:
        return "folder-in-archive";
    case FailureReason::InvalidFileName:
        return "invalid-file-name";
    case FailureReason::UnsupportedTarget:
        return "unsupported-target";
    case FailureReason::PictureUnreadable:
        return "picture-unreadable";
    case FailureReason::SiteBlocked:
        return "site-blocked";
    case FailureReason::SiteRefused:
        return "site-refused";
    case FailureReason::DialogCancelled:
        return "dialog-cancelled";
    case FailureReason::Quit:
        return "quit";
    case FailureReason::PrintFailed:
        // Leaves the switch for the shared return below, which also answers for a value outside
        // the enumeration.
        break;
    }
    return "print-failed";
}

JobError::JobError(FailureReason reason, const std::string& message, std::string pageMessage)
    : Error(message), m_reason(reason), m_pageMessage(std::move(pageMessage))
{
}

// An empty page message counts as none given, so the page then gets the same text as the user.
std::string JobError::PageMessage() const
{
    return m_pageMessage.empty() ? std::string(what()) : m_pageMessage;
}

FailureReason ReasonOf(const std::exception& error) noexcept
{
    // The pointer form of the cast gives null on a mismatch instead of throwing, which this
    // noexcept function relies on. Classes derived from JobError, such as JobRefused, match here
    // too.
    if (const auto* jobError = dynamic_cast<const JobError*>(&error)) {
        return jobError->Reason();
    }
    // Numbers that are not numbers come from what the page sent.
    if (dynamic_cast<const ConversionError*>(&error) != nullptr) {
        return FailureReason::InvalidMessage;
    }
    return FailureReason::PrintFailed;
}

std::string PageMessageOf(const std::exception& error)
{
    // Unlike ReasonOf, this has no case of its own for ConversionError, whose what() reaches the
    // page unchanged.
    const auto* jobError = dynamic_cast<const JobError*>(&error);
    return jobError != nullptr ? jobError->PageMessage() : std::string(error.what());
}
}  // namespace pellora
