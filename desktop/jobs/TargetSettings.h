#pragma once

#include <optional>
#include <string_view>

#include "desktop/jobs/ClientJob.h"

namespace pellora
{
class PrinterLayer;

// Decodes a job's settings block: the printer kind byte, then the target text
// taken byte for byte. Gives nothing when the block names no valid target (an
// empty block, an unknown kind, an installed printer not in the list (names
// compared case-sensitively), a parallel port text shorter than four bytes,
// the wrong number of serial or network items).
//
// The Default kind selects the system default printer in the printer layer
// and may throw its errors; an item that should be an integer and is not one
// throws ConversionError.
std::optional<PrinterTarget> DecodeTargetSettings(std::string_view block, PrinterLayer& printers);
}  // namespace pellora
