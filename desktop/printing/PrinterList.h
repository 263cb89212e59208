#pragma once

#include <string>

namespace pellora
{
// The reply to "get_printers": the printer names exactly as the printer layer
// lists them (the default first), joined by "|"; empty text without printers.
// Any thread, several at once.
std::string GetPrinterList();
}  // namespace pellora
