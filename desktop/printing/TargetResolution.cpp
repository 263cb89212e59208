#include "desktop/printing/TargetResolution.h"

#include <map>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/jobs/ClientJob.h"
#include "desktop/jobs/ClientJobGroup.h"
#include "desktop/printing/PrintingConstants.h"
#include "desktop/printing/SchedulerClient.h"

namespace pellora
{
namespace
{
// What one message's targets resolved to: a group of thousands of members
// asks the scheduler once per distinct target, not once per member, and a
// message naming several printers reads the printer list once for all of them.
class MessageTargets
{
public:
    explicit MessageTargets(SchedulerClient& scheduler) : m_scheduler(scheduler) {}

    // Before the members are resolved: with more than one printer named, one
    // read of the list answers for every name (the list holds the scheduler's
    // queues by their exact names; a printer found only by searching the
    // network is no queue of it and counts as not installed then).
    void ExpectNames(const ClientJobArray& jobs)
    {
        std::set<std::string_view> names;
        for (const ClientJob& job : jobs) {
            if (job.IsValidJob() && job.ClientPrinterType() == ClientPrinter::Installed) {
                names.insert(job.InstalledPrinterName());
            }
        }
        if (names.size() < 2) {
            return;
        }
        const std::vector<std::string> listed = m_scheduler.Printers();
        const std::set<std::string> queues(listed.begin(), listed.end());
        for (const std::string_view name : names) {
            m_installed.emplace(name, queues.count(std::string(name)) != 0);
        }
    }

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
    // Throws the scheduler client's error when there is none.
    const std::string& DefaultPrinter()
    {
        if (!m_default) {
            m_default = m_scheduler.DefaultPrinter();
        }
        return *m_default;
    }

    // False when the printer is not installed. One printer is checked, not
    // the whole list: a job needs no more before it prints.
    bool IsInstalled(const std::string& name)
    {
        const auto [known, added] = m_installed.try_emplace(name, false);
        if (added) {
            known->second = m_scheduler.IsInstalled(name);
        }
        return known->second;
    }

    SchedulerClient& m_scheduler;
    std::optional<std::string> m_default;
    std::map<std::string, bool> m_installed;  // at most one entry per member
};
}  // namespace

void ResolveTarget(ClientJob& job, SchedulerClient& scheduler)
{
    MessageTargets(scheduler).Resolve(job);
}

void ResolveTargets(ClientJobGroup& group, SchedulerClient& scheduler)
{
    MessageTargets targets(scheduler);
    targets.ExpectNames(group.ClientJobs());
    for (ClientJob& member : group.ClientJobs()) {
        targets.Resolve(member);
    }
}
}  // namespace pellora
