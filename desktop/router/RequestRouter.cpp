#include "desktop/router/RequestRouter.h"

#include <QString>
#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <vector>

// The message box titles are the program's; they are defined with the tray window.
#include "common/EventLog.h"
#include "desktop/jobs/ClientJob.h"
#include "desktop/jobs/ClientJobGroup.h"
#include "desktop/jobs/JobMessageKind.h"
#include "desktop/printing/CopyLimit.h"
#include "desktop/printing/FileGroup.h"
#include "desktop/printing/FilePrinting.h"
#include "desktop/printing/JobRefused.h"
#include "desktop/printing/PrinterList.h"
#include "desktop/printing/RawPrinting.h"
#include "desktop/printing/TargetResolution.h"
#include "desktop/router/PrintDialog.h"
#include "desktop/router/ProgramVersion.h"
#include "desktop/router/RouterMessages.h"
#include "desktop/router/UserInteraction.h"
#include "desktop/sites/SitePermission.h"
#include "desktop/sites/SiteQuestion.h"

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
}  // namespace

RequestRouter::RequestRouter(UserInteraction& interaction, std::filesystem::path policyDirectory)
    : m_interaction(interaction), m_policyDirectory(std::move(policyDirectory))
{
}

std::string RequestRouter::TextRequestReceived(std::string_view text, const std::string& /*origin*/)
{
    try {
        if (text == router::kUpdateRequest) {
            return router::kDefaultReply;
        }
        if (text == router::kGetPrintersRequest) {
            return GetPrinterList();
        }
        if (text == router::kAboutRequest) {
            return GetProgramVersion();
        }
        return router::kDefaultReply;
    } catch (const std::exception& error) {
        return router::kErrorReplyPrefix + std::string(error.what());
    }
}

RequestRouter::SiteDecision RequestRouter::DecideSite(const std::string& origin,
                                                      std::optional<std::uint64_t> connection)
{
    const std::string siteAddress = origin + router::kSiteAddressSuffix;
    switch (GetSitePermission(siteAddress, m_policyDirectory)) {
    case SitePermission::Allowed:
        return SiteDecision::Print;
    case SitePermission::Blocked:
        LogEvent(origin, kRefusedJob, "the site is on the block list");
        return SiteDecision::Refuse;
    case SitePermission::NotListed:
        break;
    }
    if (connection && m_blockedConnections.Contains(*connection)) {
        LogEvent(origin, kRefusedJob, "the user blocked the site on this connection");
        return SiteDecision::RefuseQuietly;
    }
    try {
        static_cast<void>(BuildSiteKey(siteAddress));
    } catch (const std::exception& error) {
        // No site to ask about: the question could only end in an error box.
        LogEvent(origin, kRefusedJob, std::string("the origin names no site: ") + error.what());
        return SiteDecision::RefuseQuietly;
    }
    if (AskPermission(siteAddress, m_interaction)) {
        return SiteDecision::Print;
    }
    if (connection) {
        m_blockedConnections.Add(*connection);
    }
    LogEvent(origin, kRefusedJob, "the user answered Block");
    return SiteDecision::Refuse;
}

namespace
{
// The printer a decoded job goes to, as far as it is known yet.
std::string PrinterOf(const ClientJob& job)
{
    if (!job.IsValidJob()) {
        return {};
    }
    switch (job.ClientPrinterType()) {
    case ClientPrinter::Default:
    case ClientPrinter::Installed:
    case ClientPrinter::Dialog:
        return job.InstalledPrinterName();
    case ClientPrinter::Network: {
        const std::string& address =
            job.NetworkPrinterIPAddr().empty() ? job.NetworkPrinterDNSName() : job.NetworkPrinterIPAddr();
        return address + ":" + std::to_string(job.NetworkPrinterPort());
    }
    case ClientPrinter::Parallel:
    case ClientPrinter::Serial:
        break;
    }
    return {};
}

// Every job of the message that has no outcome yet gets this one, with the
// printer it was for as far as that is known.
void EndRemainingJobs(std::vector<JobOutcome>& outcomes, const std::vector<std::string>& printers, JobStatus status,
                      const std::string& message)
{
    for (std::size_t member = outcomes.size(); member < printers.size(); ++member) {
        outcomes.push_back({status, message, printers[member]});
    }
}
}  // namespace

std::vector<JobOutcome> RequestRouter::JobMessageReceived(std::string_view bytes, const std::string& origin,
                                                          std::optional<std::uint64_t> connection)
{
    // Every job of the message gets an outcome, also when the whole message
    // fails: those done keep theirs, the rest share the failure.
    std::vector<JobOutcome> outcomes;
    std::vector<std::string> printers(1);
    // The jobs' temporary files, removed once every job of the message ended
    // (lpr has copied its file to the scheduler by then).
    std::vector<UnpackedFileGroup> unpacked;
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
            LogEvent(origin, "dropped a message", "not a valid print job, and the site is not on the allow list");
            EndRemainingJobs(outcomes, printers, JobStatus::Failed, router::kInvalidData);
            return outcomes;
        }
        if (kind == JobMessageKind::None) {
            return {ShowError(QString::fromLatin1(router::kInvalidData))};
        }
        if (job) {
            ResolveTarget(*job, m_printers);
            printers = {PrinterOf(*job)};
        } else {
            printers.assign(group->ClientJobs().size(), {});
            ResolveTargets(*group, m_printers);
            for (std::size_t member = 0; member < printers.size(); ++member) {
                printers[member] = PrinterOf(group->ClientJobs()[member]);
            }
        }
        if (const SiteDecision decision = DecideSite(origin, connection); decision != SiteDecision::Print) {
            const std::string refusal = decision == SiteDecision::Refuse
                                            ? ShowError(QString::fromLatin1(router::kRequestRefused)).Message
                                            : router::kRequestRefused;
            EndRemainingJobs(outcomes, printers, JobStatus::Refused, refusal);
            return outcomes;
        }
        // Archives are unpacked only now that the site may print, and every
        // member of a group before any member prints: a badly named file
        // cancels the whole group with nothing printed.
        if (job) {
            unpacked.push_back(PrepareFileGroup(*job));
            outcomes.push_back(PrintClientJob(*job, origin));
        } else {
            // The members' archives share one budget: many small bombs in one
            // message fill the disk no more than one.
            UnpackBudget budget;
            for (ClientJob& member : group->ClientJobs()) {
                unpacked.push_back(PrepareFileGroup(member, budget));
            }
            for (ClientJob& member : group->ClientJobs()) {
                outcomes.push_back(PrintClientJob(member, origin));
            }
        }
    } catch (const std::exception& error) {
        const JobOutcome failure = FailJob(error, origin, {}, QString::fromLatin1(router::kUnhandledError));
        EndRemainingJobs(outcomes, printers, JobStatus::Failed, failure.Message);
    }
    return outcomes;
}

JobOutcome RequestRouter::PrintClientJob(ClientJob& job, const std::string& origin)
{
    if (!job.IsValidJob()) {
        return ShowError(QString::fromLatin1(router::kInvalidData));
    }
    if (job.ClientPrinterType() == ClientPrinter::Dialog) {
        // A job that cannot print is refused before the user picks a printer.
        try {
            CheckCopyLimit(job);
        } catch (const JobRefused& refused) {
            return FailJob(refused, origin, {}, QString());
        }
        // Errors of the dialog are not handled here: they end a whole group.
        if (!RunPrintDialog(m_printers, m_interaction)) {
            const QString text = QString::fromLatin1(router::kCancelledByUser);
            m_interaction.ShowMessage(QString::fromLatin1(ui::kApplicationTitle), text, MessageIcon::Information);
            return {JobStatus::Cancelled, text.toStdString(), {}};
        }
        job.SetInstalledPrinter(m_printers.CurrentPrinterIndex(), m_printers.CurrentPrinterName());
    }
    const std::string printer = PrinterOf(job);
    try {
        switch (job.FileType()) {
        case PrintFileType::Raw:
            PrintRawJob(job);
            return {JobStatus::Printed, {}, printer};
        case PrintFileType::PrintFile:
        case PrintFileType::PrintFileGroup:
            PrintFileJob(job, m_printers);
            return {JobStatus::Printed, {}, printer};
        }
        return ShowError(QString::fromLatin1(router::kInvalidData), printer);
    } catch (const std::exception& error) {
        return FailJob(error, origin, printer, QString());
    }
}

JobOutcome RequestRouter::FailJob(const std::exception& error, const std::string& origin, const std::string& printer,
                                  const QString& prefix)
{
    if (dynamic_cast<const JobRefused*>(&error) != nullptr) {
        LogEvent(origin, kRefusedJob, error.what());
    }
    return ShowError(prefix + QString::fromUtf8(error.what()), printer);
}

JobOutcome RequestRouter::ShowError(const QString& text, const std::string& printer)
{
    m_interaction.ShowMessage(QString::fromLatin1(ui::kErrorTitle), text, MessageIcon::Error);
    return {JobStatus::Failed, text.toStdString(), printer};
}
}  // namespace pellora
