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

#include "tests/support/SiteListHome.h"
#include "tests/support/QtApplication.h"
#include "tests/support/ScriptedInteraction.h"

namespace pellora::test
{
namespace
{
using namespace std::chrono_literals;
using UserAction = std::function<void(TWhiteListAskForm&)>;

// Generous: the user actions run as soon as the dialog's event loop starts.
constexpr auto kDialogFailSafe = 20s;

class WhiteListFormTest : public SiteListHome
{
protected:
    WhiteListFormTest() { EnsureApplication(); }

    // Runs `question` (which shows the dialog modally) while `user` acts on the
    // open dialog. A dialog the actions did not close is ended after a while,
    // and the test fails.
    static void WhileOpen(TWhiteListAskForm& form, const UserAction& user, const std::function<void()>& question)
    {
        bool stuck = false;
        QTimer::singleShot(0, &form, [&form, &user] { user(form); });
        QTimer failSafe;
        failSafe.setSingleShot(true);
        QObject::connect(&failSafe, &QTimer::timeout, &form, [&form, &stuck] {
            stuck = true;
            form.done(QDialog::Rejected);
        });
        failSafe.start(kDialogFailSafe);
        question();
        EXPECT_FALSE(stuck) << "the dialog stayed open";
    }

    static void PressKey(TWhiteListAskForm& form, Qt::Key key)
    {
        QWidget* target = form.focusWidget() != nullptr ? form.focusWidget() : &form;
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QApplication::sendEvent(target, &release);
    }
};

TEST_F(WhiteListFormTest, HasItsComponentsWhereTheyBelong)
{
    TWhiteListAskForm form;

    EXPECT_EQ(form.windowTitle(), "Pellora");
    EXPECT_EQ(form.size(), QSize(442, 228));
    EXPECT_EQ(form.minimumSize(), form.maximumSize()) << "the dialog must not be resizable";
    EXPECT_TRUE(form.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_FALSE(form.windowFlags().testFlag(Qt::WindowMinMaxButtonsHint));

    EXPECT_EQ(form.Label1->text(), "This website is trying to connect to Pellora");
    EXPECT_EQ(form.Label1->pos(), QPoint(16, 16));
    EXPECT_GE(form.Label1->width(), 269);
    EXPECT_GE(form.Label1->height(), 15);

    EXPECT_EQ(form.lblSite->text(), "Unknown Website");
    EXPECT_EQ(form.lblSite->geometry(), QRect(16, 40, 408, 104));
    EXPECT_TRUE(form.lblSite->wordWrap());
    EXPECT_EQ(form.lblSite->textFormat(), Qt::PlainText);
    EXPECT_EQ(form.lblSite->font().family(), "Arial");
    EXPECT_EQ(form.lblSite->font().pixelSize(), 16);
    EXPECT_TRUE(form.lblSite->autoFillBackground());
    EXPECT_EQ(form.lblSite->palette().color(QPalette::Window), QColor(Qt::white));

    EXPECT_EQ(form.chkRemember->text(), "Don't ask again for this site");
    EXPECT_EQ(form.chkRemember->pos(), QPoint(16, 152));
    EXPECT_GE(form.chkRemember->width(), 162);
    EXPECT_FALSE(form.chkRemember->isChecked());
    EXPECT_TRUE(form.chkRemember->isEnabled());

    EXPECT_EQ(form.btnAllow->text(), "Allow");
    EXPECT_EQ(form.btnAllow->geometry(), QRect(16, 184, 103, 32));
    EXPECT_TRUE(form.btnAllow->isDefault());
    EXPECT_EQ(form.btnBlock->text(), "Block");
    EXPECT_EQ(form.btnBlock->geometry(), QRect(320, 184, 104, 32));
    EXPECT_FALSE(form.btnBlock->isDefault());

    // Tab order: the check box, then Allow, then Block.
    EXPECT_EQ(form.chkRemember->nextInFocusChain(), form.btnAllow);
    EXPECT_EQ(form.btnAllow->nextInFocusChain(), form.btnBlock);
}

TEST_F(WhiteListFormTest, AnswersByButtonKeyOrClosing)
{
    const auto tick = [](TWhiteListAskForm& form) {
        form.chkRemember->click();
    };
    const auto none = [](TWhiteListAskForm&) {
    };
    const struct
    {
        const char* Name;
        std::function<void(TWhiteListAskForm&)> Before;
        std::function<void(TWhiteListAskForm&)> Answer;
        bool Allowed;
        bool Remember;
    } cases[] = {
        {"Enter", none, [](TWhiteListAskForm& f) { PressKey(f, Qt::Key_Return); }, true, false},
        {"Enter, ticked", tick, [](TWhiteListAskForm& f) { PressKey(f, Qt::Key_Enter); }, true, true},
        {"Allow", none, [](TWhiteListAskForm& f) { f.btnAllow->click(); }, true, false},
        {"Block", none, [](TWhiteListAskForm& f) { f.btnBlock->click(); }, false, false},
        {"Block, ticked", tick, [](TWhiteListAskForm& f) { f.btnBlock->click(); }, false, true},
        {"Escape", none, [](TWhiteListAskForm& f) { PressKey(f, Qt::Key_Escape); }, false, false},
        {"Escape, ticked", tick, [](TWhiteListAskForm& f) { PressKey(f, Qt::Key_Escape); }, false, true},
        {"window closed", none, [](TWhiteListAskForm& f) { f.close(); }, false, false},
        {"window closed, ticked", tick, [](TWhiteListAskForm& f) { f.close(); }, false, true},
    };
    for (const auto& c : cases) {
        TWhiteListAskForm form;
        UserInteraction::SiteAnswer answer;
        QString shownSite;
        WhileOpen(
            form,
            [&](TWhiteListAskForm& f) {
                shownSite = f.lblSite->text();
                c.Before(f);
                c.Answer(f);
            },
            [&] { answer = form.Ask("shop.example:8443", true); });
        EXPECT_EQ(shownSite, "shop.example:8443") << c.Name;
        EXPECT_EQ(answer.Allowed, c.Allowed) << c.Name;
        EXPECT_EQ(answer.Remember, c.Remember) << c.Name;
    }
}

TEST_F(WhiteListFormTest, UnknownWebsiteCannotBeRemembered)
{
    TWhiteListAskForm form;
    UserInteraction::SiteAnswer answer;
    bool boxEnabled = true;
    WhileOpen(
        form,
        [&](TWhiteListAskForm& f) {
            boxEnabled = f.chkRemember->isEnabled();
            f.chkRemember->click();
            PressKey(f, Qt::Key_Return);
        },
        [&] { answer = form.Ask("Unknown Website", false); });
    EXPECT_FALSE(boxEnabled);
    EXPECT_FALSE(form.chkRemember->isChecked());
    EXPECT_TRUE(answer.Allowed);
    EXPECT_FALSE(answer.Remember);
}

TEST_F(WhiteListFormTest, OpensCentredOnTheScreen)
{
    TWhiteListAskForm form;
    QPoint offset;
    WhileOpen(
        form,
        [&](TWhiteListAskForm& f) {
            offset = f.frameGeometry().center() - QGuiApplication::primaryScreen()->availableGeometry().center();
            f.btnBlock->click();
        },
        [&] { static_cast<void>(form.Ask("shop.example", true)); });
    EXPECT_LE(offset.manhattanLength(), 2) << offset.x() << ", " << offset.y();
}

TEST_F(WhiteListFormTest, AskPermissionRemembersTheAnswerGivenInTheDialog)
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
         [](TWhiteListAskForm& f) {
             f.chkRemember->click();
             f.btnAllow->click();
         },
         "shop.example:8443", true, "shop.example:8443\n", ""},
        {"blocked for good by closing", "https://bad.example/plra",
         [](TWhiteListAskForm& f) {
             f.chkRemember->click();
             f.close();
         },
         "bad.example", false, "shop.example:8443\n", "bad.example\n"},
        {"unknown website", "/plra", [](TWhiteListAskForm& f) { f.btnAllow->click(); }, "Unknown Website", true,
         "shop.example:8443\n", "bad.example\n"},
    };
    for (const auto& c : cases) {
        TWhiteListAskForm form;
        ScriptedInteraction messages;
        bool allowed = !c.Allowed;
        QString shownSite;
        WhileOpen(
            form,
            [&](TWhiteListAskForm& f) {
                shownSite = f.lblSite->text();
                c.Answer(f);
            },
            [&] { allowed = form.AskPermission(c.Origin, messages); });
        EXPECT_EQ(allowed, c.Allowed) << c.Name;
        EXPECT_EQ(shownSite.toStdString(), c.ShownSite) << c.Name;
        EXPECT_TRUE(messages.Messages.empty()) << c.Name;
        EXPECT_EQ(ReadFile(WhiteList()), c.WhiteAfter) << c.Name;
        EXPECT_EQ(ReadFile(BlackList()), c.BlackAfter) << c.Name;
    }
}

TEST_F(WhiteListFormTest, AskPermissionShowsAFailedWriteInTheErrorBox)
{
    std::filesystem::create_directory(WhiteList());
    TWhiteListAskForm form;
    ScriptedInteraction messages;
    bool allowed = false;
    WhileOpen(
        form,
        [](TWhiteListAskForm& f) {
            f.chkRemember->click();
            f.btnAllow->click();
        },
        [&] { allowed = form.AskPermission("https://shop.example/plra", messages); });
    EXPECT_TRUE(allowed);
    ASSERT_EQ(messages.Messages.size(), 1U);
    EXPECT_EQ(messages.Messages[0].Title, "Pellora - Error");
    EXPECT_TRUE(messages.Messages[0].Text.startsWith("Cannot write to White/Black Lists: "))
        << messages.Messages[0].Text.toStdString();
}
}  // namespace
}  // namespace pellora::test
