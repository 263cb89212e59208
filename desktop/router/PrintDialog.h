#pragma once

namespace pellora
{
class PrinterLayer;
class UserInteraction;

// The print dialog for a job with the Dialog target, opened on the printer
// layer's current printer. The printer the user confirms becomes current;
// returns false, changing nothing, when the user cancels. Throws Error "The
// printer "<name>" chosen in the print dialog is not installed." for a
// printer outside the printer list.
bool RunPrintDialog(PrinterLayer& printers, UserInteraction& interaction);
}  // namespace pellora
