#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace pellora
{
class LastPrinter;
class SchedulerClient;
class UserInteraction;

// The printer the user confirmed in the print dialog, and its position in the
// scheduler's printer list.
struct ChosenPrinter
{
    std::string Name;
    std::int32_t Index = 0;
};

// The print dialog for a job with the Dialog target, opened on the last
// printer. The printer the user confirms becomes the last printer; returns
// nothing, changing nothing, when the user cancels. Throws Error "The printer
// "<name>" chosen in the print dialog is not installed." for a printer outside
// the scheduler's list, and InteractionClosed when the program closes first.
std::optional<ChosenPrinter> RunPrintDialog(LastPrinter& last, UserInteraction& interaction,
                                            SchedulerClient& scheduler);
}  // namespace pellora
