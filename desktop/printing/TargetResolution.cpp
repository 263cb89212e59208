#include "desktop/printing/TargetResolution.h"

#include "desktop/jobs/ClientJob.h"
#include "desktop/jobs/ClientJobGroup.h"
#include "desktop/printing/PrinterLayer.h"
#include "desktop/printing/PrintingConstants.h"

namespace pellora
{
void ResolveTarget(ClientJob& job, PrinterLayer& printers)
{
    if (job.IsValidJob()) {
        switch (job.ClientPrinterType()) {
        case ClientPrinter::Default:
            printers.SelectPrinter(printing::kDefaultPrinterIndex);
            job.SetInstalledPrinter(printing::kDefaultPrinterIndex, printers.CurrentPrinterName());
            break;
        case ClientPrinter::Installed:
            // One printer checked, not the whole list: a raw job needs no
            // more before lpr runs. Its position is looked up when a file job
            // prints (PrintFileJob).
            if (!PrinterLayer::IsInstalled(job.InstalledPrinterName())) {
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
