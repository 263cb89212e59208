#include "desktop/router/RequestRouter.h"

#include <QString>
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
            return GetPrinterList(m_printers);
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
    // The jobs' temporary files, removed once every job of the message ended
    // (lpr has copied its file to the scheduler by then).
    std::vector<UnpackedFileGroup> unpacked;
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
        for (std::size_t member = outcomes.size(); member < printers.size(); ++member) {
            outcomes.push_back({JobStatus::Failed, failure.Message, printers[member]});
        }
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
        LogEvent(origin, "refused a print job", error.what());
    }
    return ShowError(prefix + QString::fromUtf8(error.what()), printer);
}

JobOutcome RequestRouter::ShowError(const QString& text, const std::string& printer)
{
    m_interaction.ShowMessage(QString::fromLatin1(ui::kErrorTitle), text, MessageIcon::Error);
    return {JobStatus::Failed, text.toStdString(), printer};
}
}  // namespace pellora
