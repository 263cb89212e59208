#include "desktop/printing/PrinterList.h"

#include <vector>

#include "desktop/printing/PrintingConstants.h"
#include "desktop/printing/SchedulerClient.h"

namespace pellora
{
std::string GetPrinterList()
{
    const std::vector<std::string> names = SchedulerClient().Printers();
    std::string reply;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            reply += printing::kPrinterListSeparator;
        }
        reply += names[i];
    }
    return reply;
}
}  // namespace pellora
