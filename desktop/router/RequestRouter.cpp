#include "desktop/router/RequestRouter.h"

#include <QString>
#include <algorithm>
#include <exception>
#include <future>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/EventLog.h"
#include "desktop/jobs/ClientJob.h"
#include "desktop/jobs/ClientJobGroup.h"
#include "desktop/jobs/JobMessageKind.h"
#include "desktop/jobs/JobRefused.h"
#include "desktop/jobs/JobSummary.h"
#include "desktop/printing/CopyLimit.h"
#include "desktop/printing/JobCancelled.h"
#include "desktop/printing/PrintDestination.h"
#include "desktop/printing/PrinterList.h"
#include "desktop/printing/RawPrinting.h"
#include "desktop/printing/SchedulerClient.h"
#include "desktop/printing/TargetResolution.h"
#include "desktop/router/PrintDialog.h"
#include "desktop/router/ProgramVersion.h"
#include "desktop/router/RouterMessages.h"
#include "desktop/router/UserInteraction.h"
#include "desktop/sites/SitePermission.h"
#include "desktop/sites/SiteQuestion.h"
#include "desktop/spool/JobLog.h"
#include "desktop/unpacking/FileGroup.h"

namespace pellora
{
namespace
{
constexpr std::string_view kRefusedJob = "refused a print job";

// True when decoding alone shows that the message is not a valid job: no
// job at all, or a job or group member that is malformed or met a decoding
// error, or a group without members. A printer that is not installed is not
// judged here, so that a page cannot tell installed printers from the way
// its messages are handled before the user was asked.
bool IsMalformed(const std::optional<ClientJob>& job, const std::optional<ClientJobGroup>& group)
{
    const auto malformed = [](const ClientJob& decoded) {
        return !decoded.IsValidJob() || decoded.HasDecodingError();
    };
    if (job) {
        return malformed(*job);
    }
    return !group || !group->IsValidJob() || group->ClientJobs().empty() ||
           std::any_of(group->ClientJobs().begin(), group->ClientJobs().end(), malformed);
}

// The printer a decoded job goes to, as far as it is known yet.
std::string PrinterOf(const ClientJob& job)
{
    if (!job.IsValidJob()) {
        return {};
    }
    switch (job.Target().Kind) {
    case TargetKind::Default:
    case TargetKind::Installed:
    case TargetKind::Dialog:
        return job.InstalledPrinterName();
    case TargetKind::Network: {
        const std::string& address =
            job.NetworkPrinterIPAddr().empty() ? job.NetworkPrinterDNSName() : job.NetworkPrinterIPAddr();
        return NetworkTargetText(address, job.NetworkPrinterPort());
    }
    case TargetKind::Parallel:
    case TargetKind::Serial:
        break;
    }
    return {};
}

// The site key the job log names; the origin itself when it names no site.
std::string SiteOf(std::string_view origin)
{
    try {
        return BuildSiteKey(origin);
    } catch (...) {
        return std::string(origin);
    }
}
}  // namespace

RequestRouter::RequestRouter(UserInteraction& interaction, std::filesystem::path policyDirectory,
                             std::shared_ptr<JobLog> log)
    : m_interaction(interaction), m_policyDirectory(std::move(policyDirectory)), m_log(std::move(log))
{
    m_taskContext.ShowFailure = [this](const std::string& text) {
        m_interaction.ShowMessage(QString::fromLatin1(ui::kErrorTitle), QString::fromUtf8(text), MessageIcon::Error);
    };
    m_taskContext.Log = m_log;
    m_taskContext.DialogPrinter = &m_lastPrinter;
}

RequestRouter::~RequestRouter() = default;

std::string RequestRouter::TextRequestReceived(std::string_view text, const std::string& /*origin*/)
{
    try {
        if (text == router::kUpdateRequest) {
            return router::kDefaultReply;
        }
        if (text == router::kGetPrintersRequest) {
            return GetPrinterList();
        }
        if (text == router::kGetPrintersJsonRequest) {
            return GetPrinterListJson();
        }
        if (text == router::kAboutRequest) {
            return GetProgramVersion();
        }
        return router::kDefaultReply;
    } catch (const std::exception& error) {
        return router::kErrorReplyPrefix + std::string(error.what());
    }
}

RequestRouter::SiteVerdict RequestRouter::DecideSite(const std::string& origin, std::optional<std::uint64_t> connection)
{
    const std::string siteAddress = origin + router::kSiteAddressSuffix;
    // One refusal box per connection: a page that goes on sending after it
    // was refused is refused quietly, and may do so without end.
    const auto refuse = [&](FailureReason reason, std::string_view why) {
        if (connection && m_refusalShown.Contains(*connection)) {
            LogDropped(origin, kRefusedJob, why);
            return SiteVerdict{SiteDecision::RefuseQuietly, reason};
        }
        LogEvent(origin, kRefusedJob, why);
        return SiteVerdict{SiteDecision::Refuse, reason};
    };
    switch (GetSitePermission(siteAddress, m_policyDirectory)) {
    case SitePermission::Allowed:
        return {SiteDecision::Listed};
    case SitePermission::Blocked:
        return refuse(FailureReason::SiteBlocked, "the site is on the block list");
    case SitePermission::NotListed:
        break;
    }
    if (connection && m_blockedConnections.Contains(*connection)) {
        LogDropped(origin, kRefusedJob, "the user blocked the site on this connection");
        return {SiteDecision::RefuseQuietly, FailureReason::SiteRefused};
    }
    try {
        static_cast<void>(BuildSiteKey(siteAddress));
    } catch (const std::exception& error) {
        // No site to ask about: the question could only end in an error box.
        LogDropped(origin, kRefusedJob, std::string("the origin names no site: ") + error.what());
        return {SiteDecision::RefuseQuietly, FailureReason::SiteRefused};
    }
    if (connection && m_allowedConnections.Contains(*connection)) {
        return {SiteDecision::Allowed};
    }
    if (AskPermission(siteAddress, m_interaction)) {
        // One answer per connection, as for Block: the page's next job is not
        // asked about again.
        if (connection) {
            m_allowedConnections.Add(*connection);
        }
        return {SiteDecision::Allowed};
    }
    if (connection) {
        m_blockedConnections.Add(*connection);
    }
    return refuse(FailureReason::SiteRefused, "the user answered Block");
}

std::vector<JobOutcome> RequestRouter::JobMessageReceived(std::string_view bytes, const std::string& origin,
                                                          std::optional<std::uint64_t> connection)
{
    return HandOver(Admit(bytes, origin, connection));
}

std::vector<RequestRouter::AdmittedMember> RequestRouter::Admit(std::string_view bytes, const std::string& origin,
                                                                std::optional<std::uint64_t> connection)
{
    const std::string site = SiteOf(origin);
    // Every job of the message gets an outcome, also when the whole message
    // fails: those admitted keep their way, the rest share the failure.
    std::vector<AdmittedMember> admitted;
    std::vector<std::string> printers(1);
    const auto endRemaining = [&admitted, &printers](JobStatus status, const std::string& message,
                                                     FailureReason reason) {
        for (std::size_t member = admitted.size(); member < printers.size(); ++member) {
            admitted.push_back({JobOutcome{status, message, printers[member], reason}, std::nullopt, {}});
        }
    };
    // A page that may not print learns nothing of the printers it named.
    const auto endRemainingUnnamed = [&](JobStatus status, const std::string& message, FailureReason reason) {
        printers.assign(printers.size(), {});
        endRemaining(status, message, reason);
    };
    bool dropped = false;
    const std::vector<JobSummary> summaries = SummariseJobMessage(bytes);
    try {
        // The job is decoded and its target resolved before the site is asked,
        // so a malformed message never raises a question; nothing of it
        // touches the disk before the site may print.
        const JobMessageKind kind = GetJobMessageKind(bytes);
        std::optional<ClientJob> job;
        std::optional<ClientJobGroup> group;
        if (kind == JobMessageKind::Job) {
            job.emplace(bytes);
        } else if (kind == JobMessageKind::JobGroup) {
            group.emplace(bytes);
            printers.assign(std::max<std::size_t>(group->ClientJobs().size(), 1), {});
        }
        if (IsMalformed(job, group) &&
            GetSitePermission(origin + router::kSiteAddressSuffix, m_policyDirectory) != SitePermission::Allowed) {
            LogDropped(origin, "dropped a message", "not a valid print job, and the site is not on the allow list");
            endRemainingUnnamed(JobStatus::Failed, router::kInvalidData, FailureReason::InvalidMessage);
            dropped = true;
        } else if (kind == JobMessageKind::None) {
            admitted.push_back({ShowError(QString::fromLatin1(router::kInvalidData), FailureReason::InvalidMessage),
                                std::nullopt,
                                {}});
        } else {
            // One connection to the scheduler for the whole message, given up
            // as soon as the program closes.
            SchedulerClient scheduler(&m_spooler.Stopping());
            // What resolving met is told only once the site may print: a page
            // nobody allowed raises no box with it, and learns nothing of the
            // printers from it.
            std::exception_ptr resolutionError;
            try {
                if (job) {
                    ResolveTarget(*job, scheduler);
                } else {
                    ResolveTargets(*group, scheduler);
                }
            } catch (const JobCancelled&) {
                throw;
            } catch (const std::exception&) {
                resolutionError = std::current_exception();
            }
            std::vector<ClientJob> jobs;
            if (job) {
                jobs.push_back(std::move(*job));
            } else {
                jobs = std::move(group->ClientJobs());
            }
            printers.assign(jobs.size(), {});
            for (std::size_t member = 0; member < jobs.size(); ++member) {
                printers[member] = PrinterOf(jobs[member]);
            }
            const SiteVerdict verdict = DecideSite(origin, connection);
            const SiteDecision decision = verdict.Decision;
            if (decision == SiteDecision::Refuse || decision == SiteDecision::RefuseQuietly) {
                if (decision == SiteDecision::Refuse) {
                    ShowError(QString::fromLatin1(router::kRequestRefused), verdict.Reason);
                    if (connection) {
                        m_refusalShown.Add(*connection);
                    }
                } else {
                    // Like junk, what a refused page goes on sending stays out
                    // of the job log: its first refusal is there.
                    dropped = true;
                }
                endRemainingUnnamed(JobStatus::Refused, router::kRequestRefused, verdict.Reason);
            } else if (resolutionError) {
                const JobOutcome failure = ReportResolutionError(
                    resolutionError, origin, decision == SiteDecision::Listed ? std::nullopt : connection);
                endRemainingUnnamed(failure.Status, failure.Message, failure.Reason);
            } else {
                // Archives are unpacked only now that the site may print, and
                // every member of a group before any member is queued: a badly
                // named file cancels the whole group with nothing printed. The
                // members' archives share one budget: many small bombs in one
                // message fill the disk no more than one.
                UnpackBudget budget;
                std::vector<UnpackedFileGroup> files;
                files.reserve(jobs.size());
                for (ClientJob& member : jobs) {
                    files.push_back(PrepareFileGroup(member, budget));
                }
                for (std::size_t member = 0; member < jobs.size(); ++member) {
                    admitted.push_back(AdmitJob({origin,
                                                 site,
                                                 std::move(jobs[member]),
                                                 {},
                                                 std::move(files[member]),
                                                 member < summaries.size() ? summaries[member] : JobSummary{},
                                                 printers[member]},
                                                scheduler));
                }
            }
        }
    } catch (const InteractionClosed& closed) {
        endRemaining(JobStatus::Failed, closed.what(), FailureReason::Quit);
    } catch (const JobCancelled& cancelled) {
        // Closing while the scheduler was asked: nobody is left to read a box.
        endRemaining(JobStatus::Failed, cancelled.what(), FailureReason::Quit);
    } catch (const std::exception& error) {
        const JobOutcome failure = FailJob(error, origin, {}, QString::fromLatin1(router::kUnhandledError));
        endRemaining(JobStatus::Failed, failure.Message, failure.Reason);
    }
    // Junk a page may send without end stays out of the job log, which keeps
    // the jobs.
    if (m_log && !dropped) {
        std::vector<JobLogEntry> entries;
        for (std::size_t member = 0; member < admitted.size(); ++member) {
            if (admitted[member].Ended) {
                entries.push_back(MakeJobLogEntry(site, member < summaries.size() ? summaries[member] : JobSummary{},
                                                  *admitted[member].Ended));
            }
        }
        m_log->Append(entries);
    }
    return admitted;
}

RequestRouter::AdmittedMember RequestRouter::AdmitJob(AdmittedJob job, SchedulerClient& scheduler)
{
    const auto ended = [](JobOutcome outcome) {
        return AdmittedMember{std::move(outcome), std::nullopt, {}};
    };
    ClientJob& decoded = job.Job;
    if (!decoded.IsValidJob()) {
        return ended(ShowError(QString::fromLatin1(router::kInvalidData), decoded.InvalidReason()));
    }
    // The print dialog opens on the default once a job went there.
    if (decoded.Target().Kind == TargetKind::Default) {
        m_lastPrinter.Set(decoded.InstalledPrinterName());
    }
    if (decoded.Target().Kind == TargetKind::Dialog) {
        // A job that cannot print is refused before the user picks a printer.
        try {
            CheckCopyLimit(decoded);
        } catch (const JobRefused& refused) {
            return ended(FailJob(refused, job.Origin, {}, QString()));
        }
        // Errors of the dialog are not handled here: they end the rest of
        // the message.
        const std::optional<ChosenPrinter> chosen = RunPrintDialog(m_lastPrinter, m_interaction, scheduler);
        if (!chosen) {
            const QString text = QString::fromLatin1(router::kCancelledByUser);
            m_interaction.ShowMessage(QString::fromLatin1(ui::kApplicationTitle), text, MessageIcon::Information);
            return ended({JobStatus::Cancelled, text.toStdString(), {}, FailureReason::DialogCancelled});
        }
        decoded.SetInstalledPrinter(chosen->Index, chosen->Name);
        job.Printer = PrinterOf(decoded);
    }
    try {
        job.Destination = FindPrintDestination(decoded);
    } catch (const std::exception& error) {
        return ended(FailJob(error, job.Origin, job.Printer, QString()));
    }
    std::string lane = job.Destination.LaneKey();
    return {std::nullopt, std::move(job), std::move(lane)};
}

JobOutcome RequestRouter::ReportResolutionError(const std::exception_ptr& error, const std::string& origin,
                                                std::optional<std::uint64_t> unlistedConnection)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        const QString prefix = QString::fromLatin1(router::kUnhandledError);
        const QString text = prefix + QString::fromUtf8(failure.what());
        const std::string pageMessage = (prefix + QString::fromStdString(PageMessageOf(failure))).toStdString();
        // A site the user allowed only for now gets the box once per
        // connection; one on the allow list every time.
        if (unlistedConnection && m_errorShown.Contains(*unlistedConnection)) {
            LogEvent(origin, "failed a print job", failure.what());
            return {JobStatus::Failed, pageMessage, {}, ReasonOf(failure)};
        }
        if (unlistedConnection) {
            m_errorShown.Add(*unlistedConnection);
        }
        return ShowError(text, ReasonOf(failure), {}, pageMessage);
    }
}

std::vector<JobOutcome> RequestRouter::HandOver(std::vector<AdmittedMember> members)
{
    // A group's members go into their lanes in order, so those for one
    // printer print in order; each lane goes its own pace.
    std::vector<std::future<JobOutcome>> printing(members.size());
    for (std::size_t member = 0; member < members.size(); ++member) {
        if (members[member].Ready) {
            auto task = std::make_unique<PrintTask>(m_taskContext, std::move(*members[member].Ready));
            printing[member] = task->Outcome();
            m_spooler.Submit(members[member].Lane, std::move(task));
        }
    }
    std::vector<JobOutcome> outcomes;
    outcomes.reserve(members.size());
    for (std::size_t member = 0; member < members.size(); ++member) {
        outcomes.push_back(members[member].Ended ? *members[member].Ended : printing[member].get());
    }
    return outcomes;
}

bool RequestRouter::Stop(std::chrono::milliseconds patience)
{
    return m_spooler.Stop(patience);
}

JobOutcome RequestRouter::FailJob(const std::exception& error, const std::string& origin, const std::string& printer,
                                  const QString& prefix)
{
    if (dynamic_cast<const JobRefused*>(&error) != nullptr) {
        LogEvent(origin, kRefusedJob, error.what());
    }
    return ShowError(prefix + QString::fromUtf8(error.what()), ReasonOf(error), printer,
                     (prefix + QString::fromStdString(PageMessageOf(error))).toStdString());
}

JobOutcome RequestRouter::ShowError(const QString& text, FailureReason reason, const std::string& printer,
                                    const std::string& pageMessage)
{
    m_interaction.ShowMessage(QString::fromLatin1(ui::kErrorTitle), text, MessageIcon::Error);
    return {JobStatus::Failed, pageMessage.empty() ? text.toStdString() : pageMessage, printer, reason};
}
}  // namespace pellora
