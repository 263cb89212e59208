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

class QAction;
class QLabel;
class QMenu;
class QSystemTrayIcon;

namespace pellora
{
class THTTPSServerListeningThread;
class UserInteraction;

// The hidden main window: owns the tray icon with its menu and doubles as the
// About window. FormCreate runs the start-up sequence. The requests of web
// pages go from the secure WebSocket service to the request router.
class TMainForm : public QWidget
{
    Q_OBJECT

public:
    // The service listens on the fixed port; tests give one of their own.
    TMainForm(UserInteraction& interaction, std::vector<std::string> arguments,
              std::uint16_t servicePort = constants::kServerPort);
    ~TMainForm() override;

    // Handles the command-line verbs or starts the program. When the program is
    // to end (after a verb or a start-up error) the event loop is told to quit
    // with status 0.
    void FormCreate();

    // Designer components.
    QLabel* Image1 = nullptr;
    QAction* About = nullptr;
    QLabel* lblAbout = nullptr;
    QAction* MenuItem1 = nullptr;
    QAction* AutoRestartItem = nullptr;
    QAction* ExitItem = nullptr;
    QAction* srvStatusMenu = nullptr;
    QAction* MenuItem2 = nullptr;
    QAction* ReconfigCertsItem = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QSystemTrayIcon* TrayIcon1 = nullptr;

public slots:
    void AboutClick();
    void ReconfigCertsItemClick();
    void AutoRestartItemClick();
    void ExitItemClick();
    void Image1Click();
    void ServerStatusChanged(std::uint8_t status);

public:
    // The secure WebSocket service; empty until start-up created it.
    [[nodiscard]] THTTPSServerListeningThread* Listener() const noexcept { return m_listener.get(); }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildWindow();
    void BuildTrayMenu();
    void SetUpTray();
    void StartService();
    void RequestTermination();

    UserInteraction& m_interaction;
    std::vector<std::string> m_arguments;
    std::uint16_t m_servicePort;
    std::optional<SettingsStore> m_settings;
    RequestRouter m_router;
    std::unique_ptr<THTTPSServerListeningThread> m_listener;
};
}  // namespace pellora
