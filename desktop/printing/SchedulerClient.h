#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "desktop/printing/SchedulerConnection.h"

namespace pellora
{
class StopSignal;

// What the scheduler says of a printer's name.
enum class PrinterPresence
{
    Installed,  // a queue by exactly this name (byte for byte; an instance is no printer)
    OtherCase,  // no such queue, but one whose name differs only in letter case
    Missing,    // no such queue
    NoAnswer,   // the scheduler could not be asked
};

// The printers the scheduler lists, and whether it answered at all.
struct PrinterListing
{
    std::vector<std::string> Names;  // the system default first, then in CUPS order, no instances
    bool HasDefault = false;         // and then it is Names[0]
    bool Answered = false;           // false: the scheduler could not be reached
};

// Questions to the print scheduler (CUPS) over one connection of its own; every
// request within the scheduler's time limit. A stateless scheduler client:
// each answer is read afresh. Not shared between threads: make one per thread
// or per message; the stop signal must outlive it.
//
// Every question throws Error(kSchedulerTimedOut) when the scheduler stays
// silent past the time limit, and JobCancelled once the stop is requested. A
// scheduler that is not running is no time-out: see each question.
class SchedulerClient
{
public:
    explicit SchedulerClient(const StopSignal* stop = nullptr);

    // The printer list: the system default first, then the others in CUPS
    // order, no instances. Empty when the scheduler cannot be reached.
    std::vector<std::string> Printers();
    // The same, telling the default and whether the scheduler answered.
    PrinterListing Listing();

    // The system default's name. Throws JobError "No printers defined!" when
    // the scheduler lists none (reason NoDefaultPrinter) or cannot be reached
    // (SchedulerUnavailable), "Unable to set default printer!" when it lists
    // printers but none is the default (NoDefaultPrinter).
    std::string DefaultPrinter();

    // What the scheduler knows of a printer by this name. Asks for this one
    // printer only, not the whole list.
    PrinterPresence Presence(std::string_view name);

private:
    SchedulerConnection m_connection;
};
}  // namespace pellora
