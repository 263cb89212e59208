#include "desktop/printing/TargetResolution.h"

#include <algorithm>
#include <cstdint>
#include <optional>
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
                if (!ResolveInstalled(job)) {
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

    // False when the printer is not installed.
    bool ResolveInstalled(ClientJob& job)
    {
        if (!m_installed) {
            m_installed = m_printers.Printers();
        }
        const auto found = std::find(m_installed->begin(), m_installed->end(), job.InstalledPrinterName());
        if (found == m_installed->end()) {
            return false;
        }
        job.SetInstalledPrinter(static_cast<std::int32_t>(found - m_installed->begin()), *found);
        return true;
    }

    PrinterLayer& m_printers;
    std::optional<std::string> m_default;
    std::optional<std::vector<std::string>> m_installed;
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
