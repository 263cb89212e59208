#include "desktop/app/Program.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMetaObject>
#include <QString>
#include <QSystemTrayIcon>
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/Constants.h"
#include "common/Error.h"
#include "common/EventLog.h"
#include "common/Policy.h"
#include "common/SettingsDirectory.h"
#include "common/TextFormat.h"
#include "common/UserAccount.h"
#include "desktop/app/CommandLine.h"
#include "desktop/app/RecentJobsWindow.h"
#include "desktop/certificates/BackgroundBrowserTrust.h"
#include "desktop/certificates/BrowserTrust.h"
#include "desktop/certificates/CertificateVault.h"
#include "desktop/router/ProgramVersion.h"
#include "desktop/router/UserInteraction.h"
#include "desktop/service/PeerAccount.h"
#include "desktop/service/ServiceConstants.h"
#include "desktop/service/WebSocketService.h"
#include "desktop/sites/SitePermission.h"
#include "desktop/spool/JobOutcome.h"

namespace pellora
{
namespace
{
constexpr const char* kCertificatesFailed = "Error while trying to install certificates: ";
constexpr const char* kRestartBrowsers = "Please restart any open browser window to apply the changes.";
// A later start of the user's program waits this long for the running one to answer.
constexpr std::chrono::milliseconds kInstanceAnswerTime{3000};
constexpr const char* kInstanceSilent = "Pellora is already running for this user but did not answer; "
                                        "it goes on serving. Quit it from its menu or window to start it again.";
// The watchdog's start tries again this often to become the user's program.
constexpr std::chrono::milliseconds kInstanceWaitPeriod{1000};
constexpr std::chrono::milliseconds kTrayWatchPeriod{5000};
constexpr const char* kNoTrayNotice =
    "This desktop shows no system tray, so Pellora has no icon there. Pellora keeps running and printing; "
    "start Pellora again from the menu to open this window.";
constexpr const char* kUntrustedBrowser = "%1 does not trust Pellora's certificate yet. Reconfigure SSL Certificates?";
constexpr const char* kNoTrayLogLine =
    "No system tray was found: Pellora shows its window instead and goes on serving.";
constexpr const char* kNoBrowserDatabases = "No browser certificate database was found. Start each browser once, "
                                            "then choose \"Reconfigure SSL Certificates...\" again.";

// One sentence per database, for the menu's message, the verb and the log of
// a start. Plain text rather than QString: the start's installation reports
// from a thread of its own.
std::string TrustLine(const BrowserTrustResult& result)
{
    const BrowserDatabase& database = result.Database;
    const std::string place = database.Profile.empty()
                                  ? database.Browser
                                  : FormatText("%1, profile %2", {database.Browser, database.Profile});
    switch (result.Outcome) {
    case TrustOutcome::Installed:
        return FormatText("%1: installed.", {place});
    case TrustOutcome::AlreadyThere:
        return FormatText("%1: already installed.", {place});
    case TrustOutcome::Failed:
        break;
    }
    return FormatText("%1: could not install the certificate authority into %2: %3",
                      {place, database.Directory, result.Error});
}

std::string TrustLines(const BrowserTrustReport& report)
{
    std::string lines;
    for (const BrowserTrustResult& result : report) {
        lines += (lines.empty() ? "" : "\n") + TrustLine(result);
    }
    return lines;
}

bool AnyOutcome(const BrowserTrustReport& report, TrustOutcome outcome)
{
    return std::any_of(report.begin(), report.end(),
                       [outcome](const BrowserTrustResult& result) { return result.Outcome == outcome; });
}

// On the installation's own thread: writes to standard error only. A start
// that changed nothing says nothing.
void LogStartTrust(const BackgroundBrowserTrust::Outcome& outcome)
{
    std::string text;
    const auto addLine = [&text](const std::string& line) {
        text += UtcTimestamp() + ' ' + line + '\n';
    };
    if (!outcome.Error.empty()) {
        addLine(FormatText("Could not install the certificate authority into the browsers: %1", {outcome.Error}));
    }
    for (const BrowserTrustResult& result : outcome.Report) {
        if (result.Outcome != TrustOutcome::AlreadyThere) {
            addLine(TrustLine(result));
        }
    }
    // One write, so that the lines of session threads never interleave with these.
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// The service keeps its own default when the setting is not given.
static_assert(std::size_t{settings::kMessageMemoryLimitMiB.Default} * service::kBytesPerMiB ==
              service::kDefaultMessageMemoryLimitBytes);
}  // namespace

Program::Program(UserInteraction& interaction, std::vector<std::string> arguments, std::uint16_t servicePort,
                 std::filesystem::path policyDirectory)
    : m_interaction(interaction), m_arguments(std::move(arguments)), m_servicePort(servicePort),
      m_policyDirectory(std::move(policyDirectory))
{
    ConnectMenu();
}

Program::~Program()
{
    StopServing();
}

void Program::ConnectMenu()
{
    connect(m_menu.AboutAction(), &QAction::triggered, this, &Program::ShowAbout);
    connect(m_menu.ReconfigureAction(), &QAction::triggered, this, &Program::ReinstallCertificates);
    connect(m_menu.RecentJobsAction(), &QAction::triggered, this, &Program::ShowRecentJobs);
    connect(m_menu.AutoRestartAction(), &QAction::triggered, this, &Program::ToggleAutoRestart);
    connect(m_menu.QuitAction(), &QAction::triggered, this, &Program::Quit);
    connect(m_menu.ContextMenu(), &QMenu::aboutToShow, this, &Program::ShowPolicyStatus);
    // The only notification the icon shows asks to reconfigure the certificates.
    connect(m_menu.Icon(), &QSystemTrayIcon::messageClicked, this, &Program::ReinstallCertificates);
}

void Program::ShowPolicyStatus()
{
    m_menu.ShowPolicyProblem(SitePolicyProblem(m_policyDirectory));
}

void Program::Start()
{
    try {
        if (HasVersionVerb(m_arguments)) {
            std::cout << GetProgramVersion() << std::endl;
            RequestTermination();
            return;
        }
        if (HasReinstallCertificatesVerb(m_arguments)) {
            const BrowserTrustReport report = InstallBrowserTrust();
            if (AnyOutcome(report, TrustOutcome::Failed)) {
                throw Error(TrustLines(report));
            }
            // The same lines as the menu's report, for the installer's log or the terminal.
            std::cout << (report.empty() ? std::string(kNoBrowserDatabases) : TrustLines(report)) << std::endl;
            RequestTermination();
            return;
        }
        // Private from the first start: it holds the lists, the job log and
        // the certificate vault.
        MakeSettingsDirectory(GetSettingsDirectory(), MissingParents::Make);
        if (ClaimInstance()) {
            StartAsTheInstance();
        }
    } catch (const std::exception& error) {
        EndWithMessage(error);
    }
}

void Program::EndWithMessage(const std::exception& error)
{
    // The program ends once the user has read why.
    m_interaction.ShowMessage(QString::fromLatin1(ui::kApplicationTitle), QString::fromUtf8(error.what()),
                              MessageIcon::None, [this] { RequestTermination(); });
}

void Program::StartAsTheInstance()
{
    m_instance->OnOpenRequest([this] { ShowWindow(); });
    try {
        ContinueStart();
    } catch (const std::exception& error) {
        EndWithMessage(error);
    }
}

bool Program::ClaimInstance()
{
    m_instance.emplace(SingleInstance::DefaultDirectory());
    if (m_instance->Claim()) {
        return true;
    }
    if (HasWaitForInstanceOption(m_arguments)) {
        // Tries again now and then; the program the user started may run for days.
        m_instanceWait.setInterval(kInstanceWaitPeriod);
        connect(&m_instanceWait, &QTimer::timeout, this, [this] {
            if (m_instance->Claim()) {
                m_instanceWait.stop();
                StartAsTheInstance();
            }
        });
        m_instanceWait.start();
        return false;
    }
    if (!m_instance->AskToOpenWindow(kInstanceAnswerTime)) {
        std::cerr << kInstanceSilent << std::endl;
    }
    RequestTermination();
    return false;
}

void Program::ContinueStart()
{
    m_settings.emplace(SettingsStore::LoadSettings(GetSettingsDirectory()));
    m_jobLog = std::make_shared<JobLog>(GetSettingsDirectory());
    m_router = std::make_unique<RequestRouter>(m_interaction, m_policyDirectory, m_jobLog);
    SetUpTray();
    StartService();
    // At every start, not only the one that made the vault: a browser
    // installed or first started since then gets the authority too. Off
    // the main thread, so that the tray and the service wait for no certutil.
    m_browserTrust = std::make_unique<BackgroundBrowserTrust>(&LogStartTrust);
}

void Program::SetUpTray()
{
    m_menu.AutoRestartAction()->setChecked(ReadAutoRestart());
    ShowPolicyStatus();
    m_menu.Show();
    WatchTray();
}

void Program::WatchTray()
{
    const auto check = [this] {
        if (m_noTrayNoticeShown || QSystemTrayIcon::isSystemTrayAvailable()) {
            return;
        }
        m_noTrayNoticeShown = true;
        m_trayWatch.stop();
        std::cerr << UtcTimestamp() << ' ' << kNoTrayLogLine << std::endl;
        ShowWindow(QString::fromLatin1(kNoTrayNotice));
    };
    // Polled: Qt tells nobody when the panel's tray goes away.
    m_trayWatch.setInterval(kTrayWatchPeriod);
    connect(&m_trayWatch, &QTimer::timeout, this, check);
    m_trayWatch.start();
    check();
}

void Program::StartService()
{
    ServiceHandlers handlers;
    // On the session's thread: its jobs wait for nobody else's, and the main
    // thread only shows what they ask and report.
    handlers.BinaryRequest = [this](std::string_view bytes, const std::string& origin, std::uint64_t session,
                                    std::uint64_t seq) {
        const std::vector<JobOutcome> outcomes = m_router->JobMessageReceived(bytes, origin, session);
        std::vector<std::string> events;
        events.reserve(outcomes.size());
        for (std::size_t member = 0; member < outcomes.size(); ++member) {
            events.push_back(JobEventText(seq, member, outcomes[member]));
        }
        return events;
    };
    // On the session's thread: a page polling the bridge gets its answers
    // while another page's question is open.
    handlers.TextRequest = &RequestRouter::TextRequestReceived;
    // The caption names the port the service listens on: tests give their own.
    handlers.Status = [this](ServiceStatus status) {
        m_menu.ShowServiceStatus(status, m_service->Port());
    };
    handlers.IsOriginBlocked = [this](std::string_view origin) {
        if (GetSitePermission(origin, m_policyDirectory) != SitePermission::Blocked) {
            return false;
        }
        LogEvent(origin, "refused a connection", "the site is on the block list");
        return true;
    };
    // On the session's thread; shown from the main thread, which nobody waits for.
    handlers.UntrustedBrowser = [this](const std::string& browser) {
        QMetaObject::invokeMethod(
            this, [this, name = QString::fromStdString(browser)] { ShowUntrustedBrowser(name); }, Qt::QueuedConnection);
    };
    // Only this user's programs; elevated, also the user behind sudo.
    handlers.AllowedAccounts = OwnerAccounts();
    const int limitMiB = ReadSetting(settings::kMessageMemoryLimitMiB, {.PolicyDirectory = m_policyDirectory});
    handlers.Limits.MessageMemoryBytes = static_cast<std::size_t>(limitMiB) * service::kBytesPerMiB;
    m_service = std::make_unique<WebSocketService>(std::move(handlers), m_servicePort);
    // The vault holds the authority first and the server second; the service
    // serves with the server certificate alone.
    CertificateStore store = OpenCertificateVault();
    store.Remove(0);
    m_service->Start(store);
}

void Program::RequestTermination()
{
    // Queued, so that it also works before the event loop runs: the loop makes
    // one pass and ends with status 0.
    QMetaObject::invokeMethod(
        qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

void Program::ShowAbout()
{
    m_about.Open();
}

void Program::ShowWindow(const QString& notice)
{
    ShowPolicyStatus();
    m_window.Open(notice);
}

void Program::ShowUntrustedBrowser(const QString& browser)
{
    const QString text = QString::fromStdString(FormatText(kUntrustedBrowser, {browser.toStdString()}));
    if (m_menu.IsInTray()) {
        m_menu.ShowNotice(text);
        return;
    }
    // Without a tray the window says it, and its Reconfigure button is the action.
    ShowWindow(text);
}

void Program::ReinstallCertificates()
{
    // On a thread of its own, as at start: the tray and the window wait for no
    // certutil. One at a time; the action (menu item and button) is off meanwhile.
    if (m_menuTrust && !m_menuTrust->WaitFor(std::chrono::milliseconds::zero())) {
        return;
    }
    m_menu.ReconfigureAction()->setEnabled(false);
    const std::weak_ptr<Program*> self = m_self;
    m_menuTrust = std::make_unique<BackgroundBrowserTrust>([self](const BackgroundBrowserTrust::Outcome& outcome) {
        QMetaObject::invokeMethod(
            qApp,
            [self, outcome] {
                if (const std::shared_ptr<Program*> program = self.lock()) {
                    (*program)->ShowTrustReport(outcome);
                }
            },
            Qt::QueuedConnection);
    });
}

void Program::ShowTrustReport(const BackgroundBrowserTrust::Outcome& outcome)
{
    m_menu.ReconfigureAction()->setEnabled(true);
    const BrowserTrustReport& report = outcome.Report;
    if (!outcome.Error.empty()) {
        m_interaction.ShowMessage(QString::fromLatin1(ui::kErrorTitle),
                                  QString::fromLatin1(kCertificatesFailed) + QString::fromStdString(outcome.Error),
                                  MessageIcon::Error);
        return;
    }
    if (report.empty()) {
        m_interaction.ShowMessage(QString::fromLatin1(ui::kApplicationTitle), QString::fromLatin1(kNoBrowserDatabases),
                                  MessageIcon::Information);
        return;
    }
    QString text = QString::fromStdString(TrustLines(report));
    if (AnyOutcome(report, TrustOutcome::Installed)) {
        text += QStringLiteral("\n") + QString::fromLatin1(kRestartBrowsers);
    }
    const bool failed = AnyOutcome(report, TrustOutcome::Failed);
    m_interaction.ShowMessage(QString::fromLatin1(failed ? ui::kErrorTitle : ui::kApplicationTitle), text,
                              failed ? MessageIcon::Error : MessageIcon::Information);
}

void Program::ShowRecentJobs()
{
    if (m_recentJobs == nullptr) {
        // The log the jobs are written to, made at start-up before the menu.
        // A window of its own, owned by the hidden main window.
        m_recentJobs = new RecentJobsWindow(m_jobLog, &m_about);
    } else {
        m_recentJobs->Refresh();
    }
    m_recentJobs->show();
    m_recentJobs->raise();
    m_recentJobs->activateWindow();
}

void Program::ToggleAutoRestart()
{
    const bool current = ReadAutoRestart();
    // Qt has already toggled the check mark; it may show the new state only once
    // the file holds it.
    m_menu.AutoRestartAction()->setChecked(current);
    try {
        m_settings->SetSettingBoolean(settings::kAutoRestart.Name, !current);
    } catch (const std::exception& error) {
        m_interaction.ShowMessage(QString::fromLatin1(ui::kApplicationTitle), QString::fromUtf8(error.what()),
                                  MessageIcon::Error);
        return;
    }
    m_menu.AutoRestartAction()->setChecked(!current);
}

bool Program::ReadAutoRestart() const
{
    // The file as this program last wrote it, a value a failed save kept
    // included.
    return ReadSetting(settings::kAutoRestart, {.User = &*m_settings});
}

void Program::Quit()
{
    // Questions end (an open one too) and nothing more is shown; exit leaves
    // every event loop, a question's nested one included. The rest of closing
    // waits for no loop: StopServing, once the program goes.
    m_interaction.Shutdown();
    QCoreApplication::exit(constants::kQuitExitStatus);
}

void Program::StopServing()
{
    // Within 2 s of Quit whatever the printers do: jobs that have not started
    // and those stopped on the way end as failed, the sessions send those
    // outcomes to their pages, and then every connection closes.
    using namespace std::chrono_literals;
    bool stopped = !m_router || m_router->Stop(1200ms);
    if (m_service) {
        try {
            stopped = m_service->Stop(300ms, 700ms) && stopped;
        } catch (...) {
            // Closing goes on whatever stopping the service met.
            stopped = false;
        }
    }
    if (!stopped) {
        // A job or a session still runs (a call that ignored the stop): the
        // objects it uses cannot go, so the program ends here.
        std::cout.flush();
        std::cerr.flush();
        std::_Exit(constants::kQuitExitStatus);
    }
}
}  // namespace pellora
