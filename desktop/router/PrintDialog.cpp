#include "desktop/router/PrintDialog.h"

#include <QString>
#include <optional>
#include <string>

#include "common/Error.h"
#include "desktop/printing/SchedulerClient.h"
#include "desktop/router/RouterMessages.h"
#include "desktop/router/UserInteraction.h"

namespace pellora
{
namespace
{
// Qt names a CUPS instance "printer/instance"; CUPS names never hold "/".
constexpr char kInstanceSeparator = '/';
}  // namespace

bool RunPrintDialog(PrinterLayer& printers, UserInteraction& interaction)
{
    const std::optional<QString> chosen =
        interaction.ChoosePrinter(QString::fromStdString(printers.CurrentPrinterName()));
    if (!chosen) {
        return false;
    }
    std::string name = chosen->toStdString();
    name = name.substr(0, name.find(kInstanceSeparator));
    if (!printers.SelectPrinterNamed(name)) {
        throw Error(router::kChosenPrinterMissing + name + router::kChosenPrinterMissingEnd);
    }
    return true;
}
}  // namespace pellora
