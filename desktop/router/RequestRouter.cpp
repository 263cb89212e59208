#include "desktop/router/RequestRouter.h"

#include <QString>
#include <exception>
#include <optional>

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

void RequestRouter::JobMessageReceived(std::string_view bytes, const std::string& origin)
{
    try {
        const JobMessageKind kind = GetJobMessageKind(bytes);
        if (kind == JobMessageKind::None) {
            ShowError(QString::fromLatin1(router::kInvalidData));
            return;
        }
        // The job is decoded and its target resolved before the site is asked,
        // so a malformed message never raises a question; nothing of it
        // touches the disk before the site may print.
        std::optional<ClientJob> job;
        std::optional<ClientJobGroup> group;
        if (kind == JobMessageKind::Job) {
            job.emplace(bytes);
            ResolveTarget(*job, m_printers);
        } else {
            group.emplace(bytes);
            ResolveTargets(*group, m_printers);
        }
        if (!MaySitePrint(origin + router::kSiteAddressSuffix)) {
            ShowError(QString::fromLatin1(router::kRequestRefused));
            return;
        }
        // Archives are unpacked only now that the site may print, and every
        // member of a group before any member prints: a badly named file
        // cancels the whole group with nothing printed.
        if (job) {
            PrepareFileGroup(*job);
            PrintClientJob(*job);
        } else {
            for (ClientJob& member : group->ClientJobs()) {
                PrepareFileGroup(member);
            }
            PrintClientJobGroup(*group);
        }
    } catch (const std::exception& error) {
        ShowError(QString::fromLatin1(router::kUnhandledError) + QString::fromUtf8(error.what()));
    }
}

void RequestRouter::PrintClientJob(ClientJob& job)
{
    if (!job.IsValidJob()) {
        ShowError(QString::fromLatin1(router::kInvalidData));
        return;
    }
    if (job.ClientPrinterType() == ClientPrinter::Dialog) {
        // Errors of the dialog are not handled here: they end a whole group.
        if (!RunPrintDialog(m_printers, m_interaction)) {
            m_interaction.ShowMessage(QString::fromLatin1(ui::kApplicationTitle),
                                      QString::fromLatin1(router::kCancelledByUser), MessageIcon::Information);
            return;
        }
        job.SetInstalledPrinter(m_printers.CurrentPrinterIndex(), m_printers.CurrentPrinterName());
    }
    try {
        switch (job.FileType()) {
        case PrintFileType::Raw:
            PrintRawJob(job);
            return;
        case PrintFileType::PrintFile:
        case PrintFileType::PrintFileGroup:
            PrintFileJob(job, m_printers);
            return;
        }
        ShowError(QString::fromLatin1(router::kInvalidData));
    } catch (const std::exception& error) {
        ShowError(QString::fromUtf8(error.what()));
    }
}

void RequestRouter::PrintClientJobGroup(ClientJobGroup& group)
{
    for (ClientJob& job : group.ClientJobs()) {
        PrintClientJob(job);
    }
}

void RequestRouter::ShowError(const QString& text)
{
    m_interaction.ShowMessage(QString::fromLatin1(ui::kErrorTitle), text, MessageIcon::Error);
}
}  // namespace pellora
