/*
 * Builds the tray menu and icon once in the constructor, then only changes captions, visibility,
 * the tool tip and the check mark of the status item. No action is connected here, so choosing an
 * item does nothing until the owner connects it. ShowServiceStatus and ShowPolicyProblem may run
 * before Show, since they alter objects that already exist.
 */
#include "desktop/app/TrayMenu.h"

#include <QAction>
#include <QIcon>
#include <QString>

#include "desktop/app/SvgPixmap.h"
#include "desktop/router/UserInteraction.h"

namespace pellora
{
namespace
{
constexpr int kTrayIconSize = 16;
constexpr const char* kTrayIcon = ":/pellora/tray.svg";
}  // namespace

TrayMenu::TrayMenu()
{
    m_statusAction = m_menu.addAction(QStringLiteral("Waiting port to be ready..."));
    m_statusAction->setEnabled(false);
    // Starts hidden and without a caption; ShowPolicyProblem supplies the text before it makes the
    // item visible.
    m_policyAction = m_menu.addAction(QString());
    m_policyAction->setEnabled(false);
    m_policyAction->setVisible(false);

    m_menu.addSeparator();

    m_aboutAction = m_menu.addAction(QStringLiteral("About"));
    m_reconfigureAction = m_menu.addAction(QStringLiteral("Reconfigure SSL Certificates..."));
    m_recentJobsAction = m_menu.addAction(QStringLiteral("Recent Jobs..."));

    m_menu.addSeparator();

    m_autoRestartAction = m_menu.addAction(QStringLiteral("AutoStart"));
    m_autoRestartAction->setCheckable(true);
    m_autoRestartAction->setChecked(true);

    m_quitAction = m_menu.addAction(QStringLiteral("Quit"));

    m_icon.setIcon(QIcon(RenderSvg(kTrayIcon, {kTrayIconSize, kTrayIconSize})));
    m_icon.setToolTip(QString::fromLatin1(ui::kApplicationTitle));
    m_icon.setContextMenu(&m_menu);
}

void TrayMenu::Show()
{
    m_icon.show();
}

void TrayMenu::ShowNotice(const QString& text)
{
    constexpr int kNoticeShownMs = 20000;
    m_icon.showMessage(QString::fromLatin1(ui::kApplicationTitle), text, QSystemTrayIcon::Warning, kNoticeShownMs);
}

bool TrayMenu::IsInTray() const
{
    // isVisible alone tells only that the icon was shown, which also holds on a desktop without a
    // tray, so the tray itself is asked for too.
    return m_icon.isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayMenu::ShowPolicyProblem(const std::optional<std::string>& problem)
{
    const QString title = QString::fromLatin1(ui::kApplicationTitle);
    if (!problem) {
        m_policyAction->setVisible(false);
        m_icon.setToolTip(title);
        return;
    }
    // The tool tip takes this text unchanged, while the menu gets a copy with doubled marks: "A&B"
    // becomes "A&&B" there and is displayed as "A&B".
    const QString text = QString::fromStdString(*problem);
    // A menu item reads "&" as the mark of its shortcut key.
    m_policyAction->setText(QString(text).replace(QLatin1Char('&'), QStringLiteral("&&")));
    m_policyAction->setVisible(true);
    m_icon.setToolTip(title + QLatin1Char('\n') + text);
}

void TrayMenu::ShowServiceStatus(ServiceStatus status, std::uint16_t port)
{
    const QString number = QString::number(port);
    switch (status) {
    case ServiceStatus::WaitingForPort:
        m_statusAction->setText(QStringLiteral("Waiting for port %1 to be ready...").arg(number));
        break;
    case ServiceStatus::Listening:
        m_statusAction->setText(QStringLiteral("WebSocket server running on %1").arg(number));
        // Checkable only from now on, so the waiting caption shows no empty box.
        m_statusAction->setCheckable(true);
        m_statusAction->setChecked(true);
        break;
    }
}
}  // namespace pellora
