#include "desktop/printing/TargetResolution.h"

#include <map>
#include <optional>
#include <string>

#include "desktop/jobs/ClientJob.h"
#include "desktop/jobs/ClientJobGroup.h"
#include "desktop/printing/SchedulerClient.h"
#include "desktop/printing/PrintingConstants.h"

namespace pellora
{
namespace
{
// What one message's targets resolved to: a group of thousands of members
// asks the printer layer (the scheduler) once per distinct target, not once
// per member.
class MessageTargets
{
public:
    explicit MessageTargets(PrinterLayer& printers) : m_printers(printers) {}

    void Resolve(ClientJob& job)
    {
        if (job.IsValidJob()) {
            switch (job.ClientPrinterType()) {
            case ClientPrinter::Default:
                job.SetInstalledPrinter(printing::kDefaultPrinterIndex, DefaultPrinter());
                break;
            case ClientPrinter::Installed:
                if (!IsInstalled(job.InstalledPrinterName())) {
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

private:
    // The system default becomes the layer's current printer; throws the
    // layer's error when there is none.
    const std::string& DefaultPrinter()
    {
        if (!m_default) {
            m_printers.SelectPrinter(printing::kDefaultPrinterIndex);
            m_default = m_printers.CurrentPrinterName();
        }
        return *m_default;
    }

    // False when the printer is not installed. One printer is checked, not
    // the whole list: a raw job needs no more before lpr runs, and a file job
    // looks its position up when it prints (PrintFileJob).
    bool IsInstalled(const std::string& name)
    {
        const auto [known, added] = m_installed.try_emplace(name, false);
        if (added) {
            known->second = PrinterLayer::IsInstalled(name);
        }
        return known->second;
    }

    PrinterLayer& m_printers;
    std::optional<std::string> m_default;
    std::map<std::string, bool> m_installed;  // at most one entry per member
};
}  // namespace

void ResolveTarget(ClientJob& job, PrinterLayer& printers)
{
    MessageTargets(printers).Resolve(job);
}

void ResolveTargets(ClientJobGroup& group, PrinterLayer& printers)
{
    MessageTargets targets(printers);
    for (ClientJob& member : group.ClientJobs()) {
        targets.Resolve(member);
    }
}
}  // namespace pellora
