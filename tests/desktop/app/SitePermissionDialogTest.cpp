#include "desktop/app/SitePermissionDialog.h"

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
#include <vector>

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
    SitePermissionDialogTest() { EnsureApplication(); }

    // Runs `question` (which shows the dialog modally) while `user` acts on the
    // open dialog, once its buttons take input (or at once, without
    // waitForInput). A dialog the actions did not close is ended after a
    // while, and the test fails.
    static void WhileOpen(SitePermissionDialog& dialog, const UserAction& user, const std::function<void()>& question,
                          bool waitForInput = true)
    {
        bool stuck = false;
        QTimer poll;
        poll.setInterval(kPollInterval);
        QObject::connect(&poll, &QTimer::timeout, &dialog, [&] {
            if (!waitForInput || dialog.AllowButton()->isEnabled()) {
                poll.stop();
                user(dialog);
            }
        });
        poll.start();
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

    // A key event where the window system delivers it: to the focus widget,
    // else the dialog; Qt passes what a widget ignores on to its parents.
    static void SendKey(SitePermissionDialog& dialog, QEvent::Type type, Qt::Key key, bool autoRepeat = false)
    {
        QWidget* target = dialog.focusWidget() != nullptr ? dialog.focusWidget() : &dialog;
        QKeyEvent event(type, key, Qt::NoModifier, QString(), autoRepeat);
        QApplication::sendEvent(target, &event);
    }

    static void PressKey(SitePermissionDialog& dialog, Qt::Key key)
    {
        SendKey(dialog, QEvent::KeyPress, key);
        SendKey(dialog, QEvent::KeyRelease, key);
    }

    // Tab until the focus is on `target`, at most once round the dialog.
    static void TabTo(SitePermissionDialog& dialog, QWidget* target)
    {
        constexpr int kFocusStops = 4;
        for (int stop = 0; stop < kFocusStops && dialog.focusWidget() != target; ++stop) {
            PressKey(dialog, Qt::Key_Tab);
        }
    }

    // Runs `then` once the buttons take input again, polled like WhileOpen
    // (and bounded by its fail-safe).
    static void WhenInputReturns(SitePermissionDialog& dialog, const UserAction& then)
    {
        auto* poll = new QTimer(&dialog);
        QObject::connect(poll, &QTimer::timeout, &dialog, [&dialog, poll, then] {
            if (dialog.AllowButton()->isEnabled()) {
                poll->stop();
                then(dialog);
            }
        });
        poll->start(kPollInterval);
    }

    static bool IsOnAButton(const SitePermissionDialog& dialog)
    {
        return dialog.focusWidget() == dialog.AllowButton() || dialog.focusWidget() == dialog.BlockButton();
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
    // Until the input delay has passed (see below).
    EXPECT_FALSE(dialog.RememberBox()->isEnabled());

    EXPECT_EQ(dialog.AllowButton()->text(), "Allow");
    EXPECT_EQ(dialog.AllowButton()->geometry(), QRect(16, 184, 103, 32));
    // No default button, and none becomes it with the focus: Enter meant for
    // the page must not allow the site.
    EXPECT_FALSE(dialog.AllowButton()->isDefault());
    EXPECT_FALSE(dialog.AllowButton()->autoDefault());
    EXPECT_EQ(dialog.BlockButton()->text(), "Block");
    EXPECT_EQ(dialog.BlockButton()->geometry(), QRect(320, 184, 104, 32));
    EXPECT_FALSE(dialog.BlockButton()->isDefault());
    EXPECT_FALSE(dialog.BlockButton()->autoDefault());

    // Tab order: the check box, then Allow, then Block.
    EXPECT_EQ(dialog.RememberBox()->nextInFocusChain(), dialog.AllowButton());
    EXPECT_EQ(dialog.AllowButton()->nextInFocusChain(), dialog.BlockButton());
}

// Keys typed into the page just as the question opens must not answer it:
// nothing takes input for a second after the last of them, and then the focus
// is on no button and there is no default button: Enter alone does nothing,
// Tab to Allow and Space allow.
TEST_F(SitePermissionDialogTest, TakesInputOnlyASecondAfterItOpens)
{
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
    bool defaultButton = true;
    bool openAfterEnter = false;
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
            f.AllowButton()->click();
            f.RememberBox()->click();
            // Every poll until the buttons take input, bounded by the fail-safe.
            auto* poll = new QTimer(&f);
            QObject::connect(poll, &QTimer::timeout, &f, [&, poll] {
                if (!f.AllowButton()->isEnabled()) {
                    return;
                }
                poll->stop();
                waited = std::chrono::milliseconds(asked.elapsed());
                later = stateOf(f);
                defaultButton = f.AllowButton()->isDefault() || f.BlockButton()->isDefault();
                PressKey(f, Qt::Key_Return);
                openAfterEnter = f.isVisible();
                TabTo(f, f.AllowButton());
                PressKey(f, Qt::Key_Space);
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
    EXPECT_NE(later.Focus, dialog.AllowButton());
    EXPECT_NE(later.Focus, dialog.BlockButton());
    EXPECT_FALSE(defaultButton);
    EXPECT_TRUE(openAfterEnter) << "Enter without the focus on a button answered";
    // Only Tab and Space after the delay answered, and the early clicks did
    // nothing.
    EXPECT_TRUE(answer.Allowed);
    EXPECT_FALSE(answer.Remember);
}

TEST_F(SitePermissionDialogTest, EscapeBlocksAlsoBeforeTheButtonsTakeInput)
{
    SitePermissionDialog dialog;
    SitePrompt::SiteAnswer answer{.Allowed = true, .Remember = true};
    WhileOpen(
        dialog, [](SitePermissionDialog& f) { PressKey(f, Qt::Key_Escape); },
        [&] { answer = dialog.Ask("shop.example", true); }, false);
    EXPECT_FALSE(answer.Allowed);
    EXPECT_FALSE(answer.Remember);
}

// Keys held down or pressed again and again since before the question
// appeared (typing into the page, or a key leaned on) never answer it: each
// press while it waits starts its second anew, and a key's repeats never act.
// When the keys stop, the buttons take input a second later, Enter alone still
// does nothing, and a click answers.
TEST_F(SitePermissionDialogTest, HeldOrRepeatedKeysNeverAnswer)
{
    const struct
    {
        const char* Name;
        std::vector<Qt::Key> Keys;  // one a tick, in turn
        // One key held: the dialog sees only its repeats (the first press
        // went to the page), each a release and a press as X11 sends them.
        bool Held;
        std::chrono::milliseconds Interval;
    } cases[] = {
        {"Return held", {Qt::Key_Return}, true, 33ms},
        {"Return every 100 ms", {Qt::Key_Return}, false, 100ms},
        {"Escape held", {Qt::Key_Escape}, true, 33ms},
        {"Tab, Tab, Space every 100 ms", {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Space}, false, 100ms},
    };
    // Longer than the second: a dialog that counts it from when it opened
    // takes input while the keys still come.
    constexpr auto kTyping = 1600ms;
    for (const auto& c : cases) {
        SitePermissionDialog dialog;
        SitePrompt::SiteAnswer answer{.Allowed = false, .Remember = true};
        bool enabledWhileTyping = false;
        bool answeredWhileTyping = false;
        bool onAButton = true;
        bool openAfterEnter = false;
        std::chrono::milliseconds quiet{0};
        QElapsedTimer typing;
        QElapsedTimer sinceLastKey;
        std::size_t tick = 0;
        WhileOpen(
            dialog,
            [&](SitePermissionDialog& f) {
                auto* keys = new QTimer(&f);
                keys->setTimerType(Qt::PreciseTimer);
                QObject::connect(&f, &QDialog::finished, keys, [&answeredWhileTyping, keys] {
                    answeredWhileTyping = keys->isActive();
                    keys->stop();
                });
                QObject::connect(keys, &QTimer::timeout, &f, [&, keys] {
                    enabledWhileTyping = enabledWhileTyping || f.AllowButton()->isEnabled();
                    const Qt::Key key = c.Keys[tick % c.Keys.size()];
                    if (typing.elapsed() >= std::chrono::milliseconds(kTyping).count()) {
                        keys->stop();
                        if (c.Held) {
                            SendKey(f, QEvent::KeyRelease, key);
                        }
                        WhenInputReturns(f, [&](SitePermissionDialog& g) {
                            quiet = std::chrono::milliseconds(sinceLastKey.elapsed());
                            onAButton = IsOnAButton(g);
                            PressKey(g, Qt::Key_Return);
                            openAfterEnter = g.isVisible();
                            g.AllowButton()->click();
                        });
                        return;
                    }
                    if (c.Held) {
                        if (tick > 0) {
                            SendKey(f, QEvent::KeyRelease, key, true);
                        }
                        SendKey(f, QEvent::KeyPress, key, true);
                    } else {
                        PressKey(f, key);
                    }
                    sinceLastKey.start();
                    ++tick;
                });
                typing.start();
                keys->start(c.Interval);
            },
            [&] { answer = dialog.Ask("shop.example", true); }, false);

        EXPECT_FALSE(enabledWhileTyping) << c.Name;
        EXPECT_FALSE(answeredWhileTyping) << c.Name;
        EXPECT_GE(quiet, 950ms) << c.Name;
        EXPECT_FALSE(onAButton) << c.Name;
        EXPECT_TRUE(openAfterEnter) << c.Name;
        // The click after the second.
        EXPECT_TRUE(answer.Allowed) << c.Name;
        EXPECT_FALSE(answer.Remember) << c.Name;
    }
}

// Activated again (by the window manager, or the user coming back to it), the
// dialog takes keys only after a quiet second again, clicks at once: Qt gives
// the focus to the first widget that takes it on activation, and none may
// take it then.
TEST_F(SitePermissionDialogTest, ActivatedAgainKeysWaitASecondAgainButClicksDoNot)
{
    SitePermissionDialog dialog;
    SitePrompt::SiteAnswer answer{.Allowed = true, .Remember = true};
    bool onAButton = true;
    bool openAfterKeys = false;
    bool clickable = false;
    WhileOpen(
        dialog,
        [&](SitePermissionDialog& f) {
            TabTo(f, f.AllowButton());
            QEvent activate(QEvent::WindowActivate);
            QApplication::sendEvent(&f, &activate);
            onAButton = IsOnAButton(f);
            for (const Qt::Key key : {Qt::Key_Tab, Qt::Key_Return, Qt::Key_Space}) {
                PressKey(f, key);
            }
            openAfterKeys = f.isVisible();
            clickable = f.BlockButton()->isEnabled();
            f.BlockButton()->click();
        },
        [&] { answer = dialog.Ask("shop.example", true); });
    EXPECT_FALSE(onAButton);
    EXPECT_TRUE(openAfterKeys);
    EXPECT_TRUE(clickable);
    EXPECT_FALSE(answer.Allowed);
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
            hintHeight = f.SiteLabel()->heightForWidth(f.SiteLabel()->width());
            f.BlockButton()->click();
        },
        [&] { static_cast<void>(dialog.Ask(markup, true)); });
    EXPECT_EQ(dialog.SiteLabel()->text(), markup);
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
    const struct
    {
        const char* Name;
        std::function<void(SitePermissionDialog&)> Before;
        std::function<void(SitePermissionDialog&)> Answer;
        bool Allowed;
        bool Remember;
    } cases[] = {
        {"Tab to Allow, Enter", none,
         [](SitePermissionDialog& f) {
             TabTo(f, f.AllowButton());
             PressKey(f, Qt::Key_Return);
         },
         true, false},
        {"Tab to Allow, Space, ticked", tick,
         [](SitePermissionDialog& f) {
             TabTo(f, f.AllowButton());
             PressKey(f, Qt::Key_Space);
         },
         true, true},
        {"Tab to Block, Enter", none,
         [](SitePermissionDialog& f) {
             TabTo(f, f.BlockButton());
             PressKey(f, Qt::Key_Enter);
         },
         false, false},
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
            TabTo(f, f.AllowButton());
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
