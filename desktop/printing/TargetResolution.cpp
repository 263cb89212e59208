#include "desktop/printing/TargetResolution.h"

#include <algorithm>
#include <string>
#include <vector>

#include "desktop/jobs/ClientJob.h"
#include "desktop/jobs/ClientJobGroup.h"
#include "desktop/printing/PrinterLayer.h"
#include "desktop/printing/PrintingConstants.h"

namespace pellora
{
namespace
{
// False when the printer is not installed.
bool ResolveInstalled(ClientJob& job, const PrinterLayer& printers)
{
    const std::vector<std::string> names = printers.Printers();
    const auto found = std::find(names.begin(), names.end(), job.InstalledPrinterName());
    if (found == names.end()) {
        return false;
    }
    job.SetInstalledPrinter(static_cast<std::int32_t>(found - names.begin()), *found);
    return true;
}
}  // namespace

void ResolveTarget(ClientJob& job, PrinterLayer& printers)
{
    if (job.IsValidJob()) {
        switch (job.ClientPrinterType()) {
        case ClientPrinter::Default:
            printers.SelectPrinter(printing::kDefaultPrinterIndex);
            job.SetInstalledPrinter(printing::kDefaultPrinterIndex, printers.CurrentPrinterName());
            break;
        case ClientPrinter::Installed:
            if (!ResolveInstalled(job, printers)) {
                // Whatever else the message holds does not matter then.
                job.Invalidate();
                return;
            }
            break;
        case ClientPrinter::Parallel:
        case ClientPrinter::Serial:
        case ClientPrinter::Network:
        case ClientPrinter::Dialog:
            break;
        }
    }
    job.ThrowDecodingError();
}

void ResolveTargets(ClientJobGroup& group, PrinterLayer& printers)
{
    for (ClientJob& member : group.ClientJobs()) {
        ResolveTarget(member, printers);
    }
}
}  // namespace pellora
