#pragma once

#include <string>

namespace pellora
{
// The reply to "get_printers": the printer names exactly as the scheduler
// client lists them (the default first), joined by "|"; empty text without
// printers. Throws Error(kSchedulerTimedOut) when the scheduler stays silent
// past its time limit. Any thread, several at once.
std::string GetPrinterList();
}  // namespace pellora
