#include "desktop/router/RequestRouter.h"

#include <QString>
#include <exception>
#include <optional>
#include <string>
#include <vector>

// The message box titles are the program's; they are defined with the tray window.
#include "desktop/jobs/ClientJob.h"
#include "desktop/jobs/ClientJobGroup.h"
#include "desktop/jobs/JobMessageKind.h"
#include "desktop/printing/FileGroup.h"
#include "desktop/printing/FilePrinting.h"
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
RequestRouter::RequestRouter(UserInteraction& interaction) : m_interaction(interaction)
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

bool RequestRouter::MaySitePrint(const std::string& siteAddress)
{
    switch (GetSitePermission(siteAddress)) {
    case SitePermission::Allowed:
        return true;
    case SitePermission::NotListed:
        return AskPermission(siteAddress, m_interaction);
    case SitePermission::Blocked:
        break;
    }
    return false;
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
}  // namespace

std::vector<JobOutcome> RequestRouter::JobMessageReceived(std::string_view bytes, const std::string& origin)
{
    // Every job of the message gets an outcome, also when the whole message
    // fails: those done keep theirs, the rest share the failure.
    std::vector<JobOutcome> outcomes;
    std::vector<std::string> printers(1);
    try {
        const JobMessageKind kind = GetJobMessageKind(bytes);
        if (kind == JobMessageKind::None) {
            return {ShowError(QString::fromLatin1(router::kInvalidData))};
        }
        // The job is decoded and its target resolved before the site is asked,
        // so a malformed message never raises a question; nothing of it
        // touches the disk before the site may print.
        std::optional<ClientJob> job;
        std::optional<ClientJobGroup> group;
        if (kind == JobMessageKind::Job) {
            job.emplace(bytes);
            ResolveTarget(*job, m_printers);
            printers = {PrinterOf(*job)};
        } else {
            group.emplace(bytes);
            printers.assign(group->ClientJobs().size(), {});
            ResolveTargets(*group, m_printers);
            for (std::size_t member = 0; member < printers.size(); ++member) {
                printers[member] = PrinterOf(group->ClientJobs()[member]);
            }
        }
        if (!MaySitePrint(origin + router::kSiteAddressSuffix)) {
            const JobOutcome shown = ShowError(QString::fromLatin1(router::kRequestRefused));
            for (const std::string& printer : printers) {
                outcomes.push_back({JobStatus::Refused, shown.Message, printer});
            }
            return outcomes;
        }
        // Archives are unpacked only now that the site may print, and every
        // member of a group before any member prints: a badly named file
        // cancels the whole group with nothing printed.
        if (job) {
            PrepareFileGroup(*job);
            outcomes.push_back(PrintClientJob(*job));
        } else {
            for (ClientJob& member : group->ClientJobs()) {
                PrepareFileGroup(member);
            }
            for (ClientJob& member : group->ClientJobs()) {
                outcomes.push_back(PrintClientJob(member));
            }
        }
    } catch (const std::exception& error) {
        const JobOutcome failure =
            ShowError(QString::fromLatin1(router::kUnhandledError) + QString::fromUtf8(error.what()));
        for (std::size_t member = outcomes.size(); member < printers.size(); ++member) {
            outcomes.push_back({JobStatus::Failed, failure.Message, printers[member]});
        }
    }
    return outcomes;
}

JobOutcome RequestRouter::PrintClientJob(ClientJob& job)
{
    if (!job.IsValidJob()) {
        return ShowError(QString::fromLatin1(router::kInvalidData));
    }
    if (job.ClientPrinterType() == ClientPrinter::Dialog) {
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
        return ShowError(QString::fromUtf8(error.what()), printer);
    }
}

JobOutcome RequestRouter::ShowError(const QString& text, const std::string& printer)
{
    m_interaction.ShowMessage(QString::fromLatin1(ui::kErrorTitle), text, MessageIcon::Error);
    return {JobStatus::Failed, text.toStdString(), printer};
}
}  // namespace pellora
