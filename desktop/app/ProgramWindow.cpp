#include "desktop/app/ProgramWindow.h"

#include <QAction>
#include <QLabel>
#include <QString>
#include <QToolButton>
#include <QVBoxLayout>

#include "desktop/app/TrayMenu.h"
#include "desktop/router/UserInteraction.h"

namespace pellora
{
namespace
{
QLabel* PlainLabel(QWidget* parent)
{
    auto* label = new QLabel(parent);
    // Texts from outside (a policy file's problem) never show as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

QToolButton* ActionButton(QAction* action, QWidget* parent)
{
    // A tool button shows the action's icon text, which Qt derives from the
    // caption without its "...": the buttons keep the menu's captions whole.
    action->setIconText(action->text());
    auto* button = new QToolButton(parent);
    button->setDefaultAction(action);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return button;
}

// A menu item's caption as a label shows it: "&&" is the menu's "&".
QString Caption(const QAction* action)
{
    return action->text().replace(QStringLiteral("&&"), QStringLiteral("&"));
}
}  // namespace

ProgramWindow::ProgramWindow(const TrayMenu& menu, QWidget* parent) : QWidget(parent, Qt::Window), m_menu(menu)
{
    setWindowTitle(QString::fromLatin1(ui::kApplicationTitle));
    auto* layout = new QVBoxLayout(this);
    m_notice = PlainLabel(this);
    m_notice->setVisible(false);
    m_status = PlainLabel(this);
    m_policyProblem = PlainLabel(this);
    layout->addWidget(m_notice);
    layout->addWidget(m_status);
    layout->addWidget(m_policyProblem);
    for (QAction* action : {menu.AboutAction(), menu.ReconfigureAction(), menu.RecentJobsAction(),
                            menu.AutoRestartAction(), menu.QuitAction()}) {
        layout->addWidget(ActionButton(action, this));
    }
    // The labels follow the menu's status items as the service and the policy change.
    for (QAction* action : {menu.StatusAction(), menu.PolicyAction()}) {
        connect(action, &QAction::changed, this, &ProgramWindow::ShowMenuState);
    }
    ShowMenuState();
}

void ProgramWindow::Open(const QString& notice)
{
    if (!notice.isEmpty()) {
        m_notice->setText(notice);
        m_notice->setVisible(true);
    }
    ShowMenuState();
    // Shown afresh even when Qt thinks it is on screen: a window minimised,
    // or withdrawn behind Qt's back, comes back to the front.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    hide();
    show();
    raise();
    activateWindow();
}

void ProgramWindow::ShowMenuState()
{
    m_status->setText(Caption(m_menu.StatusAction()));
    m_policyProblem->setText(Caption(m_menu.PolicyAction()));
    m_policyProblem->setVisible(m_menu.PolicyAction()->isVisible());
}
}  // namespace pellora
