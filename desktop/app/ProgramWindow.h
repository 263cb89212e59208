#pragma once

#include <QWidget>

class QLabel;
class QToolButton;

namespace pellora
{
class TrayMenu;

// The program's own window, for desktops without a tray: what the tray menu
// shows (the service's status and a policy problem) and its actions as
// buttons (About, Reconfigure SSL Certificates..., Recent Jobs..., AutoStart,
// Quit), the very same actions, so that a button does what the menu item
// does and shows the same check mark. Opened by a later start of the program
// and, with a notice, when there is no tray. Closing it only hides it.
//
// Main thread only. The menu must outlive the window.
class ProgramWindow : public QWidget
{
    Q_OBJECT

public:
    explicit ProgramWindow(const TrayMenu& menu, QWidget* parent = nullptr);

    // Shows the window in front, with the notice above the status when one
    // is given (there is no tray; a browser does not trust the program).
    void Open(const QString& notice = QString());

    [[nodiscard]] QLabel* Notice() const noexcept { return m_notice; }
    [[nodiscard]] QLabel* Status() const noexcept { return m_status; }
    [[nodiscard]] QLabel* PolicyProblem() const noexcept { return m_policyProblem; }

private:
    void ShowMenuState();

    const TrayMenu& m_menu;
    // Owned by the window.
    QLabel* m_notice = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_policyProblem = nullptr;
};
}  // namespace pellora
