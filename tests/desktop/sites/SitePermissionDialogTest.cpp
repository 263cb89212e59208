#include "desktop/sites/SitePermissionDialog.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>

#include "tests/support/QtApplication.h"
#include "tests/support/ScriptedInteraction.h"
#include "tests/support/SiteListHome.h"

namespace pellora::test
{
namespace
{
using namespace std::chrono_literals;
using UserAction = std::function<void(SitePermissionDialog&)>;

// Generous: the user actions run as soon as the dialog's event loop starts.
constexpr auto kDialogFailSafe = 20s;

class SitePermissionDialogTest : public SiteListHome
{
protected:
    SitePermissionDialogTest() { EnsureApplication(); }

    // Runs `question` (which shows the dialog modally) while `user` acts on the
    // open dialog. A dialog the actions did not close is ended after a while,
    // and the test fails.
    static void WhileOpen(SitePermissionDialog& dialog, const UserAction& user, const std::function<void()>& question)
    {
        bool stuck = false;
        QTimer::singleShot(0, &dialog, [&dialog, &user] { user(dialog); });
        QTimer failSafe;
        failSafe.setSingleShot(true);
        QObject::connect(&failSafe, &QTimer::timeout, &dialog, [&dialog, &stuck] {
            stuck = true;
            dialog.done(QDialog::Rejected);
        });
        failSafe.start(kDialogFailSafe);
        question();
        EXPECT_FALSE(stuck) << "the dialog stayed open";
    }

    static void PressKey(SitePermissionDialog& dialog, Qt::Key key)
    {
        QWidget* target = dialog.focusWidget() != nullptr ? dialog.focusWidget() : &dialog;
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QApplication::sendEvent(target, &release);
    }
};

TEST_F(SitePermissionDialogTest, HasItsComponentsWhereTheyBelong)
{
    SitePermissionDialog dialog;

    EXPECT_EQ(dialog.windowTitle(), "Pellora");
    EXPECT_EQ(dialog.size(), QSize(442, 228));
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize()) << "the dialog must not be resizable";
    EXPECT_TRUE(dialog.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_FALSE(dialog.windowFlags().testFlag(Qt::WindowMinMaxButtonsHint));

    EXPECT_EQ(dialog.QuestionLabel()->text(), "This website is trying to connect to Pellora");
    EXPECT_EQ(dialog.QuestionLabel()->pos(), QPoint(16, 16));
    EXPECT_GE(dialog.QuestionLabel()->width(), 269);
    EXPECT_GE(dialog.QuestionLabel()->height(), 15);

    EXPECT_EQ(dialog.SiteLabel()->text(), "Unknown Website");
    EXPECT_EQ(dialog.SiteLabel()->geometry(), QRect(16, 40, 408, 104));
    EXPECT_TRUE(dialog.SiteLabel()->wordWrap());
    EXPECT_EQ(dialog.SiteLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(dialog.SiteLabel()->font().family(), "Arial");
    EXPECT_EQ(dialog.SiteLabel()->font().pixelSize(), 16);
    EXPECT_TRUE(dialog.SiteLabel()->autoFillBackground());
    EXPECT_EQ(dialog.SiteLabel()->palette().color(QPalette::Window), QColor(Qt::white));

    EXPECT_EQ(dialog.RememberBox()->text(), "Don't ask again for this site");
    EXPECT_EQ(dialog.RememberBox()->pos(), QPoint(16, 152));
    EXPECT_GE(dialog.RememberBox()->width(), 162);
    EXPECT_FALSE(dialog.RememberBox()->isChecked());
    EXPECT_TRUE(dialog.RememberBox()->isEnabled());

    EXPECT_EQ(dialog.AllowButton()->text(), "Allow");
    EXPECT_EQ(dialog.AllowButton()->geometry(), QRect(16, 184, 103, 32));
    EXPECT_TRUE(dialog.AllowButton()->isDefault());
    EXPECT_EQ(dialog.BlockButton()->text(), "Block");
    EXPECT_EQ(dialog.BlockButton()->geometry(), QRect(320, 184, 104, 32));
    EXPECT_FALSE(dialog.BlockButton()->isDefault());

    // Tab order: the check box, then Allow, then Block.
    EXPECT_EQ(dialog.RememberBox()->nextInFocusChain(), dialog.AllowButton());
    EXPECT_EQ(dialog.AllowButton()->nextInFocusChain(), dialog.BlockButton());
}

TEST_F(SitePermissionDialogTest, AnswersByButtonKeyOrClosing)
{
    const auto tick = [](SitePermissionDialog& dialog) {
        dialog.RememberBox()->click();
    };
    const auto none = [](SitePermissionDialog&) {
    };
    const struct
    {
        const char* Name;
        std::function<void(SitePermissionDialog&)> Before;
        std::function<void(SitePermissionDialog&)> Answer;
        bool Allowed;
        bool Remember;
    } cases[] = {
        {"Enter", none, [](SitePermissionDialog& f) { PressKey(f, Qt::Key_Return); }, true, false},
        {"Enter, ticked", tick, [](SitePermissionDialog& f) { PressKey(f, Qt::Key_Enter); }, true, true},
        {"Allow", none, [](SitePermissionDialog& f) { f.AllowButton()->click(); }, true, false},
        {"Block", none, [](SitePermissionDialog& f) { f.BlockButton()->click(); }, false, false},
        {"Block, ticked", tick, [](SitePermissionDialog& f) { f.BlockButton()->click(); }, false, true},
        {"Escape", none, [](SitePermissionDialog& f) { PressKey(f, Qt::Key_Escape); }, false, false},
        {"Escape, ticked", tick, [](SitePermissionDialog& f) { PressKey(f, Qt::Key_Escape); }, false, true},
        {"window closed", none, [](SitePermissionDialog& f) { f.close(); }, false, false},
        {"window closed, ticked", tick, [](SitePermissionDialog& f) { f.close(); }, false, true},
    };
    for (const auto& c : cases) {
        SitePermissionDialog dialog;
        SitePrompt::SiteAnswer answer;
        QString shownSite;
        WhileOpen(
            dialog,
            [&](SitePermissionDialog& f) {
                shownSite = f.SiteLabel()->text();
                c.Before(f);
                c.Answer(f);
            },
            [&] { answer = dialog.Ask("shop.example:8443", true); });
        EXPECT_EQ(shownSite, "shop.example:8443") << c.Name;
        EXPECT_EQ(answer.Allowed, c.Allowed) << c.Name;
        EXPECT_EQ(answer.Remember, c.Remember) << c.Name;
    }
}

TEST_F(SitePermissionDialogTest, UnknownWebsiteCannotBeRemembered)
{
    SitePermissionDialog dialog;
    SitePrompt::SiteAnswer answer;
    bool boxEnabled = true;
    WhileOpen(
        dialog,
        [&](SitePermissionDialog& f) {
            boxEnabled = f.RememberBox()->isEnabled();
            f.RememberBox()->click();
            PressKey(f, Qt::Key_Return);
        },
        [&] { answer = dialog.Ask("Unknown Website", false); });
    EXPECT_FALSE(boxEnabled);
    EXPECT_FALSE(dialog.RememberBox()->isChecked());
    EXPECT_TRUE(answer.Allowed);
    EXPECT_FALSE(answer.Remember);
}

TEST_F(SitePermissionDialogTest, OpensCentredOnTheScreen)
{
    SitePermissionDialog dialog;
    QPoint offset;
    WhileOpen(
        dialog,
        [&](SitePermissionDialog& f) {
            offset = f.frameGeometry().center() - QGuiApplication::primaryScreen()->availableGeometry().center();
            f.BlockButton()->click();
        },
        [&] { static_cast<void>(dialog.Ask("shop.example", true)); });
    EXPECT_LE(offset.manhattanLength(), 2) << offset.x() << ", " << offset.y();
}

TEST_F(SitePermissionDialogTest, AskPermissionRemembersTheAnswerGivenInTheDialog)
{
    const struct
    {
        const char* Name;
        const char* Origin;
        UserAction Answer;
        const char* ShownSite;
        bool Allowed;
        const char* WhiteAfter;
        const char* BlackAfter;
    } cases[] = {
        {"allowed for good", "https://Shop.example:8443/plra",
         [](SitePermissionDialog& f) {
             f.RememberBox()->click();
             f.AllowButton()->click();
         },
         "shop.example:8443", true, "shop.example:8443\n", ""},
        {"blocked for good by closing", "https://bad.example/plra",
         [](SitePermissionDialog& f) {
             f.RememberBox()->click();
             f.close();
         },
         "bad.example", false, "shop.example:8443\n", "bad.example\n"},
        {"unknown website", "/plra", [](SitePermissionDialog& f) { f.AllowButton()->click(); }, "Unknown Website", true,
         "shop.example:8443\n", "bad.example\n"},
    };
    for (const auto& c : cases) {
        SitePermissionDialog dialog;
        ScriptedInteraction messages;
        bool allowed = !c.Allowed;
        QString shownSite;
        WhileOpen(
            dialog,
            [&](SitePermissionDialog& f) {
                shownSite = f.SiteLabel()->text();
                c.Answer(f);
            },
            [&] { allowed = dialog.AskPermission(c.Origin, messages); });
        EXPECT_EQ(allowed, c.Allowed) << c.Name;
        EXPECT_EQ(shownSite.toStdString(), c.ShownSite) << c.Name;
        EXPECT_TRUE(messages.Messages.empty()) << c.Name;
        EXPECT_EQ(ReadFile(WhiteList()), c.WhiteAfter) << c.Name;
        EXPECT_EQ(ReadFile(BlackList()), c.BlackAfter) << c.Name;
    }
}

TEST_F(SitePermissionDialogTest, AskPermissionShowsAFailedWriteInTheErrorBox)
{
    std::filesystem::create_directory(WhiteList());
    SitePermissionDialog dialog;
    ScriptedInteraction messages;
    bool allowed = false;
    WhileOpen(
        dialog,
        [](SitePermissionDialog& f) {
            f.RememberBox()->click();
            f.AllowButton()->click();
        },
        [&] { allowed = dialog.AskPermission("https://shop.example/plra", messages); });
    EXPECT_TRUE(allowed);
    ASSERT_EQ(messages.Messages.size(), 1U);
    EXPECT_EQ(messages.Messages[0].Title, "Pellora - Error");
    EXPECT_TRUE(messages.Messages[0].Text.startsWith("Cannot write to White/Black Lists: "))
        << messages.Messages[0].Text.toStdString();
}
}  // namespace
}  // namespace pellora::test
