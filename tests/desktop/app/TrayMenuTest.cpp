/*
 * Builds a TrayMenu and checks what it offers: the order, captions and states of its actions, then
 * how they change when a service status or a policy problem is reported. Each test makes its own
 * menu, so nothing set in one carries over to the next; they share only the application object.
 * Results are read back through the action accessors and the tray icon. The tests run no event
 * loop, so a change must be in place by the time the Show call returns.
 */
#include "desktop/app/TrayMenu.h"

#include <QAction>
#include <QList>
#include <QMenu>
#include <QSystemTrayIcon>
#include <gtest/gtest.h>

#include "desktop/service/ServiceConstants.h"
#include "desktop/service/ServiceHandlers.h"
#include "tests/support/QtApplication.h"

namespace pellora
{
namespace
{
// Qt needs an application object before a widget such as QMenu is made; the fixture's constructor
// runs before the test body, and so before its TrayMenu.
class TrayMenuTest : public ::testing::Test
{
protected:
    TrayMenuTest() { test::EnsureApplication(); }
};

TEST_F(TrayMenuTest, HasItsItemsInOrder)
{
    const TrayMenu menu;
    const QList<QAction*> actions = menu.ContextMenu()->actions();
    // Fatal on a mismatch, since the indexing below would run past the end of a shorter list.
    ASSERT_EQ(actions.size(), 9);
    EXPECT_EQ(actions[0], menu.StatusAction());
    EXPECT_EQ(actions[0]->text(), "Waiting port to be ready...");
    EXPECT_FALSE(actions[0]->isEnabled());
    // Shown only while the administrators' policy has a problem.
    EXPECT_EQ(actions[1], menu.PolicyAction());
    EXPECT_FALSE(actions[1]->isVisible());
    EXPECT_FALSE(actions[1]->isEnabled());
    EXPECT_TRUE(actions[2]->isSeparator());
    EXPECT_EQ(actions[3], menu.AboutAction());
    EXPECT_EQ(actions[3]->text(), "About");
    EXPECT_EQ(actions[4], menu.ReconfigureAction());
    EXPECT_EQ(actions[4]->text(), "Reconfigure SSL Certificates...");
    EXPECT_EQ(actions[5], menu.RecentJobsAction());
    EXPECT_EQ(actions[5]->text(), "Recent Jobs...");
    EXPECT_TRUE(actions[6]->isSeparator());
    EXPECT_EQ(actions[7], menu.AutoRestartAction());
    EXPECT_EQ(actions[7]->text(), "AutoStart");
    EXPECT_TRUE(actions[7]->isCheckable());
    EXPECT_EQ(actions[8], menu.QuitAction());
    EXPECT_EQ(actions[8]->text(), "Quit");
    EXPECT_EQ(menu.Icon()->toolTip(), "Pellora");
    EXPECT_EQ(menu.Icon()->contextMenu(), menu.ContextMenu());
    EXPECT_FALSE(menu.Icon()->isVisible());
}

TEST_F(TrayMenuTest, ServiceStatusSetsTheCaption)
{
    TrayMenu menu;
    menu.ShowServiceStatus(ServiceStatus::WaitingForPort, service::kPort);
    EXPECT_EQ(menu.StatusAction()->text(), "Waiting for port 20443 to be ready...");
    // The check mark goes with the port: unset while waiting, set once listening.
    EXPECT_FALSE(menu.StatusAction()->isChecked());
    menu.ShowServiceStatus(ServiceStatus::Listening, service::kPort);
    EXPECT_EQ(menu.StatusAction()->text(), "WebSocket server running on 20443");
    EXPECT_TRUE(menu.StatusAction()->isChecked());
    // A status the menu does not know leaves the caption as it is.
    menu.ShowServiceStatus(static_cast<ServiceStatus>(7), service::kPort);
    EXPECT_EQ(menu.StatusAction()->text(), "WebSocket server running on 20443");
    // The entry only reports, so no status may make it clickable, even while it is checked.
    EXPECT_FALSE(menu.StatusAction()->isEnabled());
}

// The problem shows as written (an "&" is no shortcut mark) under the status
// and in the tool tip, and goes when there is none.
TEST_F(TrayMenuTest, PolicyProblemShowsUnderTheStatusUntilItIsGone)
{
    TrayMenu menu;
    menu.ShowPolicyProblem("The policy \"a&b.conf\" cannot be read.");
    EXPECT_TRUE(menu.PolicyAction()->isVisible());
    EXPECT_EQ(menu.PolicyAction()->text(), "The policy \"a&&b.conf\" cannot be read.");
    EXPECT_EQ(menu.Icon()->toolTip(), "Pellora\nThe policy \"a&b.conf\" cannot be read.");
    menu.ShowPolicyProblem(std::nullopt);
    EXPECT_FALSE(menu.PolicyAction()->isVisible());
    EXPECT_EQ(menu.Icon()->toolTip(), "Pellora");
}
}  // namespace
}  // namespace pellora
