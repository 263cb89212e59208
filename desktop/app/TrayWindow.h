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
#include "desktop/printing/PrinterLayer.h"
#include "desktop/service/ServiceConstants.h"

class QAction;
class QLabel;
class QMenu;
class QSystemTrayIcon;

namespace pellora
{
class ClientJob;
class ClientJobGroup;
class WebSocketService;
class UserInteraction;

// What a binary message holds, told by its leading bytes.
enum class JobMessageKind : int
{
    None = 0,
    Job = 1,
    JobGroup = 2,
};

// What the router does with a site's print job.
enum class SiteVerdict : int
{
    Refuse = 0,
    Ask = 1,
    Allow = 2,
};

// The hidden main window: owns the tray icon with its menu and doubles as the
// About window. FormCreate runs the start-up sequence. It also routes the
// requests of web pages (the secure WebSocket service's handlers), which all
// run on the main thread, one at a time.
class TMainForm : public QWidget
{
    Q_OBJECT

public:
    // The service listens on the fixed port; tests give one of their own.
    TMainForm(UserInteraction& interaction, std::vector<std::string> arguments,
              std::uint16_t servicePort = service::kPort);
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
    // Request router. A text request gets exactly one reply; a binary message
    // gets none, its outcome is shown to the local user.
    std::string TextRequestReceived(std::string_view text, const std::string& origin);
    void JobMessageReceived(std::string_view bytes, const std::string& origin);
    static JobMessageKind GetJobMessageKind(std::string_view bytes);
    static SiteVerdict CheckSitePermission(std::string_view siteAddress);
    void PrintClientJob(ClientJob& job);
    void PrintClientJobGroup(ClientJobGroup& group);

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
    void ShowError(const QString& text);
    bool MaySitePrint(const std::string& siteAddress);

    UserInteraction& m_interaction;
    std::vector<std::string> m_arguments;
    std::uint16_t m_servicePort;
    std::optional<SettingsStore> m_settings;
    PrinterLayer m_printers;
    std::unique_ptr<WebSocketService> m_listener;
};
}  // namespace pellora
