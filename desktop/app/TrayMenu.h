#pragma once

#include <QMenu>
#include <QSystemTrayIcon>
#include <cstdint>
#include <optional>
#include <string>

#include "desktop/service/ServiceHandlers.h"

class QAction;

namespace pellora
{
// The tray icon and its menu, top to bottom: the service status, the
// administrators' policy problem when there is one, a separator, About, Reconfigure SSL Certificates..., Recent
// Jobs..., a separator, AutoStart and Quit. It only shows things: its owner connects the actions and reports the
// service's status.
//
// Main thread only. It owns the icon and the menu, the menu its actions.
class TrayMenu
{
public:
    TrayMenu();

    // Puts the icon into the panel's tray; until then there is none, so a
    // program that ends at start-up never shows one.
    void Show();

    // The status item's caption for the service that listens on the port.
    void ShowServiceStatus(ServiceStatus status, std::uint16_t port);

    // A notification from the icon, for something the user should act on; a
    // click on it is the icon's messageClicked. Shown only while the icon is
    // in a tray (IsInTray).
    void ShowNotice(const QString& text);
    [[nodiscard]] bool IsInTray() const;

    // What is wrong with the administrators' policy, under the status and in
    // the icon's tool tip; nothing hides the item again.
    void ShowPolicyProblem(const std::optional<std::string>& problem);

    [[nodiscard]] const QSystemTrayIcon* Icon() const noexcept { return &m_icon; }
    [[nodiscard]] const QMenu* ContextMenu() const noexcept { return &m_menu; }
    [[nodiscard]] QMenu* ContextMenu() noexcept { return &m_menu; }
    [[nodiscard]] QAction* StatusAction() const noexcept { return m_statusAction; }
    [[nodiscard]] QAction* PolicyAction() const noexcept { return m_policyAction; }
    [[nodiscard]] QAction* AboutAction() const noexcept { return m_aboutAction; }
    [[nodiscard]] QAction* ReconfigureAction() const noexcept { return m_reconfigureAction; }
    [[nodiscard]] QAction* RecentJobsAction() const noexcept { return m_recentJobsAction; }
    // Captioned "AutoStart", as users know it: it sets AutoRestart, whether
    // the watchdog starts the program again.
    [[nodiscard]] QAction* AutoRestartAction() const noexcept { return m_autoRestartAction; }
    [[nodiscard]] QAction* QuitAction() const noexcept { return m_quitAction; }

private:
    // The menu first: the icon, which shows it, goes before it.
    QMenu m_menu;
    QSystemTrayIcon m_icon;
    // Owned by the menu.
    QAction* m_statusAction = nullptr;
    QAction* m_policyAction = nullptr;
    QAction* m_aboutAction = nullptr;
    QAction* m_reconfigureAction = nullptr;
    QAction* m_recentJobsAction = nullptr;
    QAction* m_autoRestartAction = nullptr;
    QAction* m_quitAction = nullptr;
};
}  // namespace pellora
