#pragma once

#include <string>

namespace pellora
{
class PrinterLayer;

// The reply to "get_printers": the printer names exactly as the printer layer
// lists them (the default first), joined by "|"; empty text without printers.
std::string GetPrinterList(const PrinterLayer& printers);
}  // namespace pellora
