#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "desktop/printing/SchedulerConnection.h"

namespace pellora
{
class StopSignal;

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

    // The system default's name. Throws Error "No printers defined!" when the
    // scheduler lists none (or cannot be reached), "Unable to set default printer!"
    // when it lists printers but none is the default.
    std::string DefaultPrinter();

    // Whether the scheduler knows the printer by exactly this name (byte for
    // byte; an instance is no printer). Asks for this one printer only, not
    // the whole list.
    bool IsInstalled(std::string_view name);

    // True only when the scheduler answered and knows no printer by exactly
    // this name; false also when it could not be asked.
    bool IsMissing(std::string_view name);

private:
    SchedulerConnection m_connection;
};
}  // namespace pellora
