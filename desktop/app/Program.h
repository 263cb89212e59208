#pragma once

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/Constants.h"
#include "common/SettingsStore.h"
#include "desktop/app/AboutWindow.h"
#include "desktop/app/ProgramWindow.h"
#include "desktop/app/SingleInstance.h"
#include "desktop/app/TrayMenu.h"
#include "desktop/certificates/BackgroundBrowserTrust.h"
#include "desktop/router/RequestRouter.h"
#include "desktop/service/ServiceConstants.h"
#include "desktop/spool/JobLog.h"

namespace pellora
{
class RecentJobsWindow;
class WebSocketService;
class UserInteraction;

// The tray program put together. Start handles the command-line verbs or
// starts the program: one per user (a later start opens the running one's
// window and ends), then settings, job log, request router and the secure
// WebSocket service, whose pages' requests go to the router. The tray menu's
// actions come to its slots, the program's window shows the same actions
// where there is no tray, and both show the service's status.
//
// Main thread only, as are the widgets it owns: the About window (the hidden
// main window), the tray menu and the program's window are its members, and
// the Recent Jobs window is the About window's child.
class Program : public QObject
{
    Q_OBJECT

public:
    // The service listens on the fixed port and the administrators' policy is
    // read from its fixed folder; tests give their own.
    Program(UserInteraction& interaction, std::vector<std::string> arguments,
            std::uint16_t servicePort = service::kPort,
            std::filesystem::path policyDirectory = constants::kPolicyDirectory);
    ~Program() override;

    // Handles the command-line verbs or starts the program. When the program is
    // to end (after a verb or a start-up error) the event loop is told to quit
    // with status 0.
    void Start();

    [[nodiscard]] const TrayMenu& Menu() const noexcept { return m_menu; }
    [[nodiscard]] TrayMenu& Menu() noexcept { return m_menu; }
    [[nodiscard]] const AboutWindow& About() const noexcept { return m_about; }
    // The window for desktops without a tray, and for a later start of the program.
    [[nodiscard]] const ProgramWindow& Window() const noexcept { return m_window; }
    [[nodiscard]] ProgramWindow& Window() noexcept { return m_window; }
    // The Recent Jobs window; empty until it was first opened.
    [[nodiscard]] RecentJobsWindow* RecentJobs() const noexcept { return m_recentJobs; }
    // The secure WebSocket service; empty until start-up created it.
    [[nodiscard]] WebSocketService* Service() const noexcept { return m_service.get(); }
    // The browser trust installation a start began; empty before.
    [[nodiscard]] BackgroundBrowserTrust* StartTrust() const noexcept { return m_browserTrust.get(); }

public slots:
    void ShowAbout();
    // The program's window, with the menu's state read afresh and the notice
    // above it when one is given.
    void ShowWindow(const QString& notice = QString());
    // Tells the user that the browser does not trust the program's certificate:
    // a tray notification whose click reconfigures, or the window without a tray.
    void ShowUntrustedBrowser(const QString& browser);
    void ReinstallCertificates();
    void ShowRecentJobs();
    void ToggleAutoRestart();
    void Quit();

private:
    void ConnectMenu();
    // What the menu's installation into the browsers came to, as a box.
    void ShowTrustReport(const BackgroundBrowserTrust::Outcome& outcome);
    // Reads the policy afresh: at start and whenever the menu opens, so the
    // status follows an administrator's fix or mistake.
    void ShowPolicyStatus();
    // True when this is the user's one program. Otherwise a start by the
    // user opens the running program's window and ends; the watchdog's start
    // waits for the running one to end and then goes on (StartAsTheInstance).
    [[nodiscard]] bool ClaimInstance();
    // Answers later starts, then settings, job log, router, tray and service.
    void StartAsTheInstance();
    void ContinueStart();
    // Shows why the start failed; the program ends once the user has read it.
    void EndWithMessage(const std::exception& error);
    void SetUpTray();
    // Once per run: the window with a notice, when there is no tray at start
    // or the tray goes away later.
    void WatchTray();
    // AutoRestart as the settings loaded at start hold it.
    [[nodiscard]] bool ReadAutoRestart() const;
    void StartService();
    void RequestTermination();
    // Ends the router's lanes and the service within a bound time; ends the
    // program at once when something would not stop.
    void StopServing();

    UserInteraction& m_interaction;
    std::vector<std::string> m_arguments;
    std::uint16_t m_servicePort;
    std::filesystem::path m_policyDirectory;
    // Before everything that reports to them, so they go last.
    AboutWindow m_about;
    TrayMenu m_menu;
    ProgramWindow m_window{m_menu};
    bool m_noTrayNoticeShown = false;
    QTimer m_trayWatch;
    std::optional<SingleInstance> m_instance;
    QTimer m_instanceWait;
    RecentJobsWindow* m_recentJobs = nullptr;  // owned by m_about
    std::optional<SettingsStore> m_settings;
    // From start-up on. The service goes first: its sessions use the router.
    std::shared_ptr<JobLog> m_jobLog;
    std::unique_ptr<RequestRouter> m_router;
    std::unique_ptr<WebSocketService> m_service;
    // Touch nothing of the above, so their order does not matter: the start's
    // installation into the browsers, and the menu's latest.
    std::unique_ptr<BackgroundBrowserTrust> m_browserTrust;
    std::unique_ptr<BackgroundBrowserTrust> m_menuTrust;
    // What an installation's thread reaches this program through: its report
    // is handed to the main thread, where it finds the program only while
    // this lives.
    std::shared_ptr<Program*> m_self = std::make_shared<Program*>(this);
};
}  // namespace pellora
