#pragma once

#include <QWidget>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Constants.h"
#include "common/SettingsStore.h"
#include "desktop/router/RequestRouter.h"
#include "desktop/service/ServiceConstants.h"
#include "desktop/spool/JobLog.h"

class QAction;
class QLabel;
class QMenu;
class QSystemTrayIcon;

namespace pellora
{
class RecentJobsWindow;
class WebSocketService;
class UserInteraction;

// The hidden main window: owns the tray icon with its menu and doubles as the
// About window. Start runs the start-up sequence. The requests of web pages
// go from the secure WebSocket service to the request router.
class TrayWindow : public QWidget
{
    Q_OBJECT

public:
    // The service listens on the fixed port; tests give one of their own.
    TrayWindow(UserInteraction& interaction, std::vector<std::string> arguments,
               std::uint16_t servicePort = service::kPort);
    ~TrayWindow() override;

    // Handles the command-line verbs or starts the program. When the program is
    // to end (after a verb or a start-up error) the event loop is told to quit
    // with status 0.
    void Start();

    // The tray icon and its menu, top to bottom: the service status, a
    // separator, About, Reconfigure SSL Certificates..., Recent Jobs..., a
    // separator, AutoStart and Quit.
    [[nodiscard]] QSystemTrayIcon* TrayIcon() const noexcept { return m_trayIcon; }
    [[nodiscard]] QMenu* TrayMenu() const noexcept { return m_trayMenu; }
    [[nodiscard]] QAction* StatusAction() const noexcept { return m_statusAction; }
    [[nodiscard]] QAction* AboutAction() const noexcept { return m_aboutAction; }
    [[nodiscard]] QAction* ReconfigureAction() const noexcept { return m_reconfigureAction; }
    [[nodiscard]] QAction* RecentJobsAction() const noexcept { return m_recentJobsAction; }
    [[nodiscard]] QAction* AutoStartAction() const noexcept { return m_autoStartAction; }
    [[nodiscard]] QAction* QuitAction() const noexcept { return m_quitAction; }
    // The About window's picture and text; a click on either hides the window.
    [[nodiscard]] QLabel* Artwork() const noexcept { return m_artwork; }
    [[nodiscard]] QLabel* AboutText() const noexcept { return m_aboutText; }
    // The Recent Jobs window; empty until it was first opened.
    [[nodiscard]] RecentJobsWindow* RecentJobs() const noexcept { return m_recentJobs; }

public slots:
    void ShowAbout();
    void ReinstallCertificates();
    void ShowRecentJobs();
    void ToggleAutoStart();
    void Quit();
    void ServerStatusChanged(std::uint8_t status);

public:
    // The secure WebSocket service; empty until start-up created it.
    [[nodiscard]] WebSocketService* Listener() const noexcept { return m_listener.get(); }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildWindow();
    void BuildTrayMenu();
    void SetUpTray();
    void StartService();
    void RequestTermination();
    // Ends the router's lanes and the service within a bound time; ends the
    // program at once when something would not stop.
    void StopServing();

    // Owned by the window, as its children.
    QLabel* m_artwork = nullptr;
    QLabel* m_aboutText = nullptr;
    QMenu* m_trayMenu = nullptr;
    QAction* m_statusAction = nullptr;
    QAction* m_aboutAction = nullptr;
    QAction* m_reconfigureAction = nullptr;
    QAction* m_recentJobsAction = nullptr;
    QAction* m_autoStartAction = nullptr;
    QAction* m_quitAction = nullptr;
    QSystemTrayIcon* m_trayIcon = nullptr;
    RecentJobsWindow* m_recentJobs = nullptr;

    UserInteraction& m_interaction;
    std::vector<std::string> m_arguments;
    std::uint16_t m_servicePort;
    std::optional<SettingsStore> m_settings;
    // From start-up on. The service goes first: its sessions use the router.
    std::shared_ptr<JobLog> m_jobLog;
    std::unique_ptr<RequestRouter> m_router;
    std::unique_ptr<WebSocketService> m_listener;
};
}  // namespace pellora
