#pragma once

#include <string>

namespace pellora
{
// The reply to "get_printers": the printer names exactly as the scheduler
// client lists them (the default first), joined by "|"; empty text without
// printers. Throws Error(kSchedulerTimedOut) when the scheduler stays silent
// past its time limit. Any thread, several at once.
std::string GetPrinterList();

// The reply to "get_printers_json": one JSON object,
// {"printers":[{"default":true,"name":"..."},...],"scheduler":"ok"}, the
// names whole (a "|" in one stays) in the order of GetPrinterList, and
// "scheduler":"unavailable" with no printers when the scheduler cannot be
// reached or stays silent past its time limit. Any thread, several at once.
std::string GetPrinterListJson();
}  // namespace pellora
