#include "desktop/printing/TargetResolution.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/Ascii.h"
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
    void ExpectNames(const std::vector<ClientJob>& jobs)
    {
        std::set<std::string_view> names;
        for (const ClientJob& job : jobs) {
            if (job.IsValidJob() && job.Target().Kind == TargetKind::Installed) {
                names.insert(job.InstalledPrinterName());
            }
        }
        if (names.size() < 2) {
            return;
        }
        const PrinterListing listing = m_scheduler.Listing();
        const std::set<std::string> queues(listing.Names.begin(), listing.Names.end());
        std::set<std::string> lowerCaseQueues;
        for (const std::string& queue : listing.Names) {
            lowerCaseQueues.insert(ascii::ToLower(queue));
        }
        for (const std::string_view name : names) {
            FailureReason reason = FailureReason::None;
            if (!listing.Answered) {
                reason = FailureReason::SchedulerUnavailable;
            } else if (queues.count(std::string(name)) == 0) {
                reason = lowerCaseQueues.count(ascii::ToLower(name)) != 0 ? FailureReason::PrinterNameCase
                                                                          : FailureReason::PrinterNotFound;
            }
            m_installed.emplace(name, reason);
        }
    }

    void Resolve(ClientJob& job)
    {
        if (job.IsValidJob()) {
            switch (job.Target().Kind) {
            case TargetKind::Default:
                job.SetInstalledPrinter(printing::kDefaultPrinterIndex, DefaultPrinter());
                break;
            case TargetKind::Installed: {
                const FailureReason missing = WhyNotInstalled(job.InstalledPrinterName());
                if (missing != FailureReason::None) {
                    // Whatever else the message holds does not matter then.
                    job.Invalidate(missing);
                    return;
                }
                break;
            }
            case TargetKind::Parallel:
            case TargetKind::Serial:
            case TargetKind::Network:
            case TargetKind::Dialog:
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

    // None when the printer is installed, else why the job cannot go there.
    // One printer is checked, not the whole list: a job needs no more before
    // it prints.
    FailureReason WhyNotInstalled(const std::string& name)
    {
        const auto [known, added] = m_installed.try_emplace(name, FailureReason::None);
        if (added) {
            switch (m_scheduler.Presence(name)) {
            case PrinterPresence::Installed:
                break;
            case PrinterPresence::OtherCase:
                known->second = FailureReason::PrinterNameCase;
                break;
            case PrinterPresence::Missing:
                known->second = FailureReason::PrinterNotFound;
                break;
            case PrinterPresence::NoAnswer:
                known->second = FailureReason::SchedulerUnavailable;
                break;
            }
        }
        return known->second;
    }

    SchedulerClient& m_scheduler;
    std::optional<std::string> m_default;
    std::map<std::string, FailureReason> m_installed;  // at most one entry per member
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
