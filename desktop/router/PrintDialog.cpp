#include "desktop/router/PrintDialog.h"

#include <QString>
#include <algorithm>
#include <vector>

#include "common/TextFormat.h"
#include "desktop/jobs/JobError.h"
#include "desktop/printing/SchedulerClient.h"
#include "desktop/router/RouterMessages.h"
#include "desktop/router/UserInteraction.h"
#include "desktop/spool/LastPrinter.h"

namespace pellora
{
namespace
{
// Qt names a CUPS instance "printer/instance"; CUPS names never hold "/".
constexpr char kInstanceSeparator = '/';
}  // namespace

std::optional<ChosenPrinter> RunPrintDialog(LastPrinter& last, UserInteraction& interaction, SchedulerClient& scheduler)
{
    const std::optional<QString> chosen = interaction.ChoosePrinter(QString::fromStdString(last.Get()));
    if (!chosen) {
        return std::nullopt;
    }
    std::string name = chosen->toStdString();
    name = name.substr(0, name.find(kInstanceSeparator));
    // Names compared byte for byte: the dialog lists what the scheduler lists.
    const std::vector<std::string> printers = scheduler.Printers();
    const auto found = std::find(printers.begin(), printers.end(), name);
    if (found == printers.end()) {
        throw JobError(FailureReason::PrinterNotFound, FormatText(router::kChosenPrinterMissing, {name}));
    }
    last.Set(name);
    return ChosenPrinter{std::move(name), static_cast<std::int32_t>(found - printers.begin())};
}
}  // namespace pellora
