/*
 * Drives a real SitePermissionDialog through Qt's event system and checks its layout, its input
 * delay, its answers and what it writes to the site lists. Showing the dialog blocks the calling
 * thread, so each test that opens it goes through WhileOpen, which starts timers first; their
 * callbacks run inside the dialog's own event loop and act as the user. The action closes the
 * dialog, the blocked call returns its answer, and the checks follow. Results reach the test body
 * through locals captured by reference, often preset to a value the checks reject, so that an
 * action that never ran cannot pass unnoticed.
 */
#include "desktop/sites/SitePermissionDialog.h"

#include <QCheckBox>
#include <QElapsedTimer>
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

// Generous: the user actions run as soon as the dialog takes input.
constexpr auto kDialogFailSafe = 20s;
constexpr auto kPollInterval = 10ms;

class SitePermissionDialogTest : public SiteListHome
{
protected:
    // Widgets need a QApplication before they are constructed. The fixture is built ahead of the
    // test body, so each dialog made there finds one.
    SitePermissionDialogTest() { EnsureApplication(); }

    // Runs `question` (which shows the dialog modally) while `user` acts on the
    // open dialog, once its buttons take input (or at once, without
    // waitForInput). A dialog the actions did not close is ended after a
    // while, and the test fails.
    static void WhileOpen(SitePermissionDialog& dialog, const UserAction& user, const std::function<void()>& question,
                          bool waitForInput = true)
    {
        // Declared ahead of both timers because a callback writes to it by reference; the timers
        // go out of scope with it, so no callback can run after this function returns.
        bool stuck = false;
        QTimer poll;
        poll.setInterval(kPollInterval);
        // Ticks arrive only once question() runs the dialog's event loop, which is why the timer
        // can be started before the dialog is open.
        QObject::connect(&poll, &QTimer::timeout, &dialog, [&] {
            // An enabled Allow button is the sign that the input delay is over. With waitForInput
            // false the first tick acts, about 10 ms into the event loop.
            if (!waitForInput || dialog.AllowButton()->isEnabled()) {
                // Stopped before the action, so that it runs once even when it leaves the dialog
                // open, as the test of the input delay does.
                poll.stop();
                user(dialog);
            }
        });
        poll.start();
        QTimer failSafe;
        failSafe.setSingleShot(true);
        QObject::connect(&failSafe, &QTimer::timeout, &dialog, [&dialog, &stuck] {
            stuck = true;
            // Ends the modal loop so that question() returns and the check below can fail the
            // test; otherwise the whole run would hang here.
            dialog.done(QDialog::Rejected);
        });
        failSafe.start(kDialogFailSafe);
        question();
        EXPECT_FALSE(stuck) << "the dialog stayed open";
    }

    static void PressKey(SitePermissionDialog& dialog, Qt::Key key)
    {
        // The target is chosen once, so press and release reach the same widget even if the press
        // moves the focus. A key that the focused widget ignores travels up to its parents, which
        // is how Enter and Escape reach the dialog while a child has the focus. Sending the events
        // directly also works when the window system has not made the window active.
        QWidget* target = dialog.focusWidget() != nullptr ? dialog.focusWidget() : &dialog;
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QApplication::sendEvent(target, &release);
    }
};

TEST_F(SitePermissionDialogTest, HasItsComponentsWhereTheyBelong)
{
    // Never shown, so the values below are what construction alone sets up.
    SitePermissionDialog dialog;

    EXPECT_EQ(dialog.windowTitle(), "Pellora");
    EXPECT_EQ(dialog.size(), QSize(442, 228));
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize()) << "the dialog must not be resizable";
    EXPECT_TRUE(dialog.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_FALSE(dialog.windowFlags().testFlag(Qt::WindowMinMaxButtonsHint));

    EXPECT_EQ(dialog.QuestionLabel()->text(), "This website is trying to connect to Pellora");
    EXPECT_EQ(dialog.QuestionLabel()->pos(), QPoint(16, 16));
    // Lower bounds, not exact sizes: the room a text needs depends on the fonts of the machine.
    EXPECT_GE(dialog.QuestionLabel()->width(), 269);
    EXPECT_GE(dialog.QuestionLabel()->height(), 15);

    EXPECT_EQ(dialog.SiteLabel()->text(), "Unknown Website");
    EXPECT_EQ(dialog.SiteLabel()->geometry(), QRect(16, 40, 408, 104));
    EXPECT_TRUE(dialog.SiteLabel()->wordWrap());
    // With Qt's default, AutoText, a label guesses whether its text is markup and would render a
    // site text that looks like it.
    EXPECT_EQ(dialog.SiteLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(dialog.SiteLabel()->font().family(), "Arial");
    EXPECT_EQ(dialog.SiteLabel()->font().pixelSize(), 16);
    // A label paints its palette's Window colour only with this set; without it the white checked
    // next would not show.
    EXPECT_TRUE(dialog.SiteLabel()->autoFillBackground());
    EXPECT_EQ(dialog.SiteLabel()->palette().color(QPalette::Window), QColor(Qt::white));

    EXPECT_EQ(dialog.RememberBox()->text(), "Don't ask again for this site");
    EXPECT_EQ(dialog.RememberBox()->pos(), QPoint(16, 152));
    EXPECT_GE(dialog.RememberBox()->width(), 162);
    EXPECT_FALSE(dialog.RememberBox()->isChecked());
    // Until the input delay has passed (see below).
    EXPECT_FALSE(dialog.RememberBox()->isEnabled());

    EXPECT_EQ(dialog.AllowButton()->text(), "Allow");
    EXPECT_EQ(dialog.AllowButton()->geometry(), QRect(16, 184, 103, 32));
    EXPECT_TRUE(dialog.AllowButton()->isDefault());
    EXPECT_EQ(dialog.BlockButton()->text(), "Block");
    // The right edge lines up with that of the site text: 320 + 104 = 424 = 16 + 408.
    EXPECT_EQ(dialog.BlockButton()->geometry(), QRect(320, 184, 104, 32));
    EXPECT_FALSE(dialog.BlockButton()->isDefault());

    // Tab order: the check box, then Allow, then Block.
    EXPECT_EQ(dialog.RememberBox()->nextInFocusChain(), dialog.AllowButton());
    EXPECT_EQ(dialog.AllowButton()->nextInFocusChain(), dialog.BlockButton());
}

// Keys typed into the page just as the question opens must not answer it:
// nothing takes input for a second, and then the focus is on Allow, not on
// the check box.
TEST_F(SitePermissionDialogTest, TakesInputOnlyASecondAfterItOpens)
{
    // What a user could reach at one moment. The flags start as true, so the checks that they are
    // false fail if no snapshot was taken.
    struct State
    {
        bool Allow = true;
        bool Block = true;
        bool Remember = true;
        QWidget* Focus = nullptr;
    };
    const auto stateOf = [](SitePermissionDialog& f) {
        return State{f.AllowButton()->isEnabled(), f.BlockButton()->isEnabled(), f.RememberBox()->isEnabled(),
                     f.focusWidget()};
    };
    SitePermissionDialog dialog;
    SitePrompt::SiteAnswer answer{.Allowed = true, .Remember = true};
    State atOnce;
    State later;
    // Started before the question is asked: the dialog's own delay starts when
    // it shows, a moment before the test sees it open.
    QElapsedTimer asked;
    std::chrono::milliseconds waited{0};
    asked.start();
    WhileOpen(
        dialog,
        [&](SitePermissionDialog& f) {
            atOnce = stateOf(f);
            for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
                PressKey(f, key);
            }
            // click() does nothing on a disabled button, so neither call may leave a trace in the
            // answer.
            f.AllowButton()->click();
            f.RememberBox()->click();
            // Every poll until the buttons take input, bounded by the fail-safe.
            auto* poll = new QTimer(&f);
            // The action has to return so that the dialog's event loop can go on and let the delay
            // pass; a second timer therefore does the waiting. `poll` is captured by value because
            // that local pointer is gone by the time the timer fires, while the other captures
            // belong to the test body and outlive the dialog's loop.
            QObject::connect(poll, &QTimer::timeout, &f, [&, poll] {
                if (!f.AllowButton()->isEnabled()) {
                    return;
                }
                poll->stop();
                // Taken at the first poll that finds Allow enabled, so it can run about one
                // interval over: a delay of 1000 ms reads as roughly 1000 to 1010. If this line is
                // never reached, `waited` stays 0 and the lower bound below fails.
                waited = std::chrono::milliseconds(asked.elapsed());
                later = stateOf(f);
                PressKey(f, Qt::Key_Return);
            });
            poll->start(kPollInterval);
        },
        [&] { answer = dialog.Ask("shop.example", true); }, false);

    EXPECT_FALSE(atOnce.Allow);
    EXPECT_FALSE(atOnce.Block);
    EXPECT_FALSE(atOnce.Remember);
    EXPECT_NE(atOnce.Focus, dialog.RememberBox());
    // The delay is a second; the upper bound only catches a dialog that never
    // takes input.
    EXPECT_GE(waited, 950ms);
    EXPECT_LT(waited, 5s);
    EXPECT_TRUE(later.Block);
    EXPECT_TRUE(later.Remember);
    EXPECT_EQ(later.Focus, dialog.AllowButton());
    EXPECT_TRUE(dialog.AllowButton()->isDefault());
    // Only the Enter after the delay answered, and the early clicks did nothing.
    EXPECT_TRUE(answer.Allowed);
    EXPECT_FALSE(answer.Remember);
}

TEST_F(SitePermissionDialogTest, EscapeBlocksAlsoBeforeTheButtonsTakeInput)
{
    SitePermissionDialog dialog;
    // Both start as true, the opposite of what Escape must give, so the checks fail if Ask() does
    // not set them.
    SitePrompt::SiteAnswer answer{.Allowed = true, .Remember = true};
    WhileOpen(
        dialog, [](SitePermissionDialog& f) { PressKey(f, Qt::Key_Escape); },
        [&] { answer = dialog.Ask("shop.example", true); }, false);
    EXPECT_FALSE(answer.Allowed);
    EXPECT_FALSE(answer.Remember);
}

// The site text comes from a page: markup in it is shown as it is, never
// rendered (a rendered "<br>" would break the line).
TEST_F(SitePermissionDialogTest, ShowsMarkupInTheSiteTextAsText)
{
    const QString markup = "a<br>b<br>c<br><a href=\"https://x.example\">d</a>";
    SitePermissionDialog dialog;
    int hintHeight = 0;
    WhileOpen(
        dialog,
        [&](SitePermissionDialog& f) {
            // Measured at the label's real width, while the dialog is open: the height the text
            // would need with word wrap.
            hintHeight = f.SiteLabel()->heightForWidth(f.SiteLabel()->width());
            f.BlockButton()->click();
        },
        [&] { static_cast<void>(dialog.Ask(markup, true)); });
    EXPECT_EQ(dialog.SiteLabel()->text(), markup);
    // Rendered, the three breaks would make four lines, at least four times the line spacing. As
    // plain text the string fits on one line, which stays below two.
    EXPECT_LT(hintHeight, 2 * dialog.SiteLabel()->fontMetrics().lineSpacing());
    EXPECT_FALSE(dialog.SiteLabel()->openExternalLinks());
}

TEST_F(SitePermissionDialogTest, AnswersByButtonKeyOrClosing)
{
    const auto tick = [](SitePermissionDialog& dialog) {
        dialog.RememberBox()->click();
    };
    const auto none = [](SitePermissionDialog&) {
    };
    // Each row runs Before, then Answer, in one opening of the dialog. Escape and closing the
    // window count as Block, and a ticked box holds for them too: "Escape, ticked" gives Allowed
    // false and Remember true, so dismissing the question can block a site for good.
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
        // A new dialog for each row, so a tick from one row cannot carry over into the next.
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
            // WhileOpen has waited for Allow to be enabled, so a box that is still disabled here
            // is off because of Ask()'s second argument, false, and not because of the input
            // delay.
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
            // Compares the window with its frame to the part of the screen that panels leave free.
            // The tolerance covers rounding of the two integer centres: an offset of (1, 1) has
            // length 2 and passes, (2, 1) has length 3 and fails.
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
        {"null origin, ticked", "null/plra",
         [](SitePermissionDialog& f) {
             f.RememberBox()->click();
             f.AllowButton()->click();
         },
         "null", true, "shop.example:8443\n", "bad.example\n"},
    };
    for (const auto& c : cases) {
        SitePermissionDialog dialog;
        ScriptedInteraction messages;
        // Starts as the opposite of the expected answer, so a call that never returned one fails
        // the row.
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
    // A directory in the list's place makes opening it for writing fail, even for root, whom file
    // permissions would not stop.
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
    // The failed write does not change the answer: the site is allowed this time, and the user is
    // told that the choice was not saved.
    EXPECT_TRUE(allowed);
    // Must be an ASSERT, since the lines below index the first message.
    ASSERT_EQ(messages.Messages.size(), 1U);
    EXPECT_EQ(messages.Messages[0].Title, "Pellora - Error");
    EXPECT_TRUE(messages.Messages[0].Text.startsWith("Cannot write to White/Black Lists: "))
        << messages.Messages[0].Text.toStdString();
}
}  // namespace
}  // namespace pellora::test
