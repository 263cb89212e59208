#include "desktop/printing/SchedulerClient.h"

#include <algorithm>
#include <array>
#include <cups/cups.h>
#include <span>
#include <utility>

#include "common/CHandle.h"
#include "desktop/jobs/JobError.h"
#include "desktop/printing/PrintingConstants.h"

namespace pellora
{
namespace
{
// cupsFreeDests needs the count along with the array.
using Destinations = CountedCHandle<cups_dest_t, cupsFreeDests>;
using IppMessage = CHandle<ipp_t, ippDelete>;

enum class QueueAnswer
{
    Listed,     // a queue or class by exactly this name
    OtherName,  // a queue whose name differs in case: not this printer
    NotListed,  // no such queue
    NoAnswer,   // the scheduler could not be asked
};

// Asks the scheduler for the queue's name alone: a fraction of what
// cupsGetNamedDest asks for (every attribute, the option files), which a job
// waits for before it prints.
QueueAnswer AskForQueue(SchedulerConnection& connection, const std::string& name)
{
    std::array<char, HTTP_MAX_URI> uri{};
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri.data(), static_cast<int>(uri.size()), "ipp", nullptr, "localhost", 0,
                     "/printers/%s", name.c_str());
    http_t* http = connection.Begin();
    if (http == nullptr) {
        return QueueAnswer::NoAnswer;
    }
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.data());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-name");
    // cupsDoRequest takes the request over.
    const IppMessage response(cupsDoRequest(http, request, "/"));
    connection.End();
    if (!response) {
        return QueueAnswer::NoAnswer;
    }
    if (ippGetStatusCode(response.get()) > IPP_STATUS_OK_EVENTS_COMPLETE) {
        return QueueAnswer::NotListed;
    }
    ipp_attribute_t* listed = ippFindAttribute(response.get(), "printer-name", IPP_TAG_NAME);
    const char* listedName = listed != nullptr ? ippGetString(listed, 0, nullptr) : nullptr;
    return listedName != nullptr && name == listedName ? QueueAnswer::Listed : QueueAnswer::OtherName;
}

// One destination as cupsGetNamedDest gives it: null when the scheduler knows
// none by that name (or, for a null name, has no default) or is not running.
Destinations NamedDestination(SchedulerConnection& connection, const char* name)
{
    http_t* http = connection.Begin();
    if (http == nullptr) {
        return {nullptr, {1}};
    }
    Destinations destination(cupsGetNamedDest(http, name, nullptr), {1});
    connection.End();
    return destination;
}

// One read of CUPS gives both the names and the default, so they always agree.
PrinterListing ReadPrinterList(SchedulerConnection& connection)
{
    PrinterListing list;
    http_t* http = connection.Begin();
    if (http == nullptr) {
        return list;
    }
    cups_dest_t* raw = nullptr;
    const int count = cupsGetDests2(http, &raw);
    const Destinations destinations(raw, {count});
    // Connected is answered: a scheduler that goes silent now ends in End's
    // time-out, and an empty list is an answer too.
    list.Answered = true;
    connection.End();
    const std::span<const cups_dest_t> all(destinations.get(), destinations ? static_cast<std::size_t>(count) : 0);

    // CUPS lists alphabetically and only flags the default; it may be an
    // instance, whose printer is then the one listed.
    const auto isDefault = [](const cups_dest_t& d) {
        return d.is_default != 0 && d.name != nullptr;
    };
    std::string defaultName;
    if (const auto found = std::find_if(all.begin(), all.end(), isDefault); found != all.end()) {
        defaultName = found->name;
        list.Names.push_back(defaultName);
        list.HasDefault = true;
    }
    for (const cups_dest_t& destination : all) {
        // Instances are option sets of a printer, not printers of their own.
        if (destination.instance != nullptr || destination.name == nullptr || destination.name == defaultName) {
            continue;
        }
        list.Names.emplace_back(destination.name);
    }
    return list;
}

PrinterPresence FindPrinter(SchedulerConnection& connection, std::string_view name)
{
    // A C string ends at the first zero byte, and the scheduler finds names
    // without regard to case: both would name another printer.
    if (name.empty() || name.find('\0') != std::string_view::npos) {
        return PrinterPresence::Missing;
    }
    const std::string wanted(name);
    switch (AskForQueue(connection, wanted)) {
    case QueueAnswer::Listed:
        return PrinterPresence::Installed;
    case QueueAnswer::OtherName:
        return PrinterPresence::OtherCase;
    case QueueAnswer::NoAnswer:
        return PrinterPresence::NoAnswer;
    case QueueAnswer::NotListed:
        break;
    }
    // Not a queue of the scheduler's: libcups still looks for a printer of
    // that name on the network (for up to a second), which lpr would print to.
    // It asks the scheduler for that on its own connection of this thread,
    // beyond our time limit and stop: the scheduler has only just answered.
    const Destinations destination = NamedDestination(connection, wanted.c_str());
    return destination && destination->name != nullptr && destination->instance == nullptr &&
                   wanted == destination->name
               ? PrinterPresence::Installed
               : PrinterPresence::Missing;
}
}  // namespace

SchedulerClient::SchedulerClient(const StopSignal* stop) : m_connection(stop)
{
}

std::vector<std::string> SchedulerClient::Printers()
{
    return ReadPrinterList(m_connection).Names;
}

PrinterListing SchedulerClient::Listing()
{
    return ReadPrinterList(m_connection);
}

std::string SchedulerClient::DefaultPrinter()
{
    // The default alone is one question to the scheduler; it heads the list.
    // Only without one does the list tell which error it is.
    if (const Destinations destination = NamedDestination(m_connection, nullptr);
        destination && destination->name != nullptr) {
        return destination->name;
    }
    PrinterListing list = ReadPrinterList(m_connection);
    if (list.Names.empty()) {
        throw JobError(list.Answered ? FailureReason::NoDefaultPrinter : FailureReason::SchedulerUnavailable,
                       printing::kNoPrintersDefined);
    }
    // Printers without a default: there is none to take, and picking one of
    // them at random would print where nobody asked.
    if (!list.HasDefault) {
        throw JobError(FailureReason::NoDefaultPrinter, printing::kCannotSelectDefault);
    }
    return std::move(list.Names.front());
}

PrinterPresence SchedulerClient::Presence(std::string_view name)
{
    return FindPrinter(m_connection, name);
}
}  // namespace pellora
