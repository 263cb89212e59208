#include "desktop/app/QtUserInteraction.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPrintDialog>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/app/SitePermissionDialog.h"
#include "tests/support/QtApplication.h"
#include "tests/support/QtServe.h"
#include "tests/support/WaitUntil.h"

namespace pellora
{
namespace
{
using namespace std::chrono_literals;
using test::ServeUntil;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr auto kPatience = 20s;
constexpr auto kUserPace = 5ms;
constexpr const char* kClosed = "Pellora was closed before the job was printed.";

QThread* MainThread()
{
    return QCoreApplication::instance()->thread();
}

// Deletes what deleteLater left for the event loop, as the loop would.
void RunDeferredDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

template <typename Result> bool IsReady(const std::future<Result>& result)
{
    return result.wait_for(0ms) == std::future_status::ready;
}

// The message of the InteractionClosed the asking thread ended with; empty
// when it got an answer instead.
template <typename Result> std::string ClosedText(std::future<Result>& result)
{
    try {
        result.get();
    } catch (const InteractionClosed& closed) {
        return closed.what();
    }
    return {};
}

// The question dialogs on the screen.
std::vector<QDialog*> OpenQuestions()
{
    std::vector<QDialog*> open;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && (qobject_cast<SitePermissionDialog*>(widget) != nullptr ||
                                    qobject_cast<QPrintDialog*>(widget) != nullptr)) {
            open.push_back(qobject_cast<QDialog*>(widget));
        }
    }
    return open;
}

// What the user sees in a question dialog: the site, or the print dialog.
QString Shows(QDialog* dialog)
{
    if (const auto* site = qobject_cast<SitePermissionDialog*>(dialog)) {
        return site->SiteLabel()->text();
    }
    return QStringLiteral("print dialog");
}

// The local user, who looks at the screen every few milliseconds from the
// main thread's event loop, the question dialogs' own loops included, and acts
// on the one open question. Counts how many were open at once. A question
// still open when the patience runs out is rejected, so that a failing test
// ends; the test then fails.
class User
{
public:
    // act: called for each look at an open question; closes it or not.
    explicit User(std::function<void(QDialog*)> act) : m_act(std::move(act))
    {
        QObject::connect(&m_look, &QTimer::timeout, &m_look, [this] { Look(); });
        m_look.start(kUserPace);
    }

    [[nodiscard]] std::size_t MostOpenAtOnce() const { return m_mostOpen; }
    [[nodiscard]] bool GaveUp() const { return m_gaveUp; }
    // What each question showed, in the order they opened.
    [[nodiscard]] const std::vector<QString>& Seen() const { return m_seen; }

private:
    void Look()
    {
        const std::vector<QDialog*> open = OpenQuestions();
        m_mostOpen = std::max(m_mostOpen, open.size());
        if (std::chrono::steady_clock::now() > m_deadline) {
            m_gaveUp = !open.empty();
            for (QDialog* dialog : open) {
                dialog->done(QDialog::Rejected);
            }
            return;
        }
        if (open.size() != 1) {
            return;
        }
        if (m_current != open.front()) {
            m_current = open.front();
            m_seen.push_back(Shows(open.front()));
        }
        m_act(open.front());
    }

    std::function<void(QDialog*)> m_act;
    QTimer m_look;
    QPointer<QDialog> m_current;
    std::vector<QString> m_seen;
    std::size_t m_mostOpen = 0;
    bool m_gaveUp = false;
    const std::chrono::steady_clock::time_point m_deadline = std::chrono::steady_clock::now() + kPatience;
};

// Declared after the asking threads' futures: a test that fails early ends
// the questions first, so that no asking thread waits for ever while the
// futures wait for the threads.
class ShutdownOnExit
{
public:
    explicit ShutdownOnExit(QtUserInteraction& interaction) : m_interaction(interaction) {}
    ShutdownOnExit(const ShutdownOnExit&) = delete;
    ShutdownOnExit& operator=(const ShutdownOnExit&) = delete;
    ~ShutdownOnExit() { m_interaction.Shutdown(); }

private:
    QtUserInteraction& m_interaction;
};

class QtUserInteractionTest : public ::testing::Test
{
protected:
    void SetUp() override { test::EnsureApplication(); }
};

// Error texts carry what pages sent, such as a zip entry's name: the box must
// show markup as it is, never as a link or a line break.
TEST_F(QtUserInteractionTest, MessageBoxShowsMarkupAsText)
{
    // Short, so that the box needs no line breaks of its own.
    const QString text = "<a href=\"https://x.example\">a</a><br>b<br>c";
    for (const MessageIcon icon : {MessageIcon::None, MessageIcon::Information, MessageIcon::Error}) {
        const std::unique_ptr<QMessageBox> box = MakeMessageBox("Pellora - Error", text, icon);
        EXPECT_EQ(box->windowTitle(), "Pellora - Error");
        EXPECT_EQ(box->text(), text);
        EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
        const auto* label = box->findChild<QLabel*>("qt_msgbox_label");
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), text);
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        // Rendered markup would break the text into three lines.
        box->show();
        EXPECT_LT(label->height(), 2 * label->fontMetrics().lineSpacing());
        box->hide();
    }
}

// A box nobody answers must hold up nothing: the call returns with the box
// open, from the main thread and from a job's thread alike.
TEST_F(QtUserInteractionTest, ShowsMessageBoxesWithoutWaitingForThem)
{
    QtUserInteraction interaction(MessageOutput::Boxes);
    std::vector<QThread*> closedOn;

    interaction.ShowMessage("Pellora", "from the main thread", MessageIcon::Information,
                            [&] { closedOn.push_back(QThread::currentThread()); });
    // Shown at once, no event loop needed.
    ASSERT_EQ(interaction.Boxes().OpenBoxes().size(), 1U);

    auto worker = std::async(std::launch::async, [&] {
        interaction.ShowMessage("Pellora - Error", "from a job's thread", MessageIcon::Error,
                                [&] { closedOn.push_back(QThread::currentThread()); });
    });
    // Returned without the main thread running anything.
    ASSERT_EQ(worker.wait_for(kPatience), std::future_status::ready);
    worker.get();
    ASSERT_EQ(interaction.Boxes().OpenBoxes().size(), 1U);
    ASSERT_TRUE(ServeUntil([&] { return interaction.Boxes().OpenBoxes().size() == 2; }));

    const std::vector<QMessageBox*> boxes = interaction.Boxes().OpenBoxes();
    const struct
    {
        const char* Title;
        const char* Text;
        QMessageBox::Icon Icon;
    } expected[] = {
        {"Pellora", "from the main thread", QMessageBox::Information},
        {"Pellora - Error", "from a job's thread", QMessageBox::Critical},
    };
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        EXPECT_EQ(boxes[i]->windowTitle(), expected[i].Title) << i;
        EXPECT_EQ(boxes[i]->text(), expected[i].Text) << i;
        EXPECT_EQ(boxes[i]->icon(), expected[i].Icon) << i;
        EXPECT_EQ(boxes[i]->textFormat(), Qt::PlainText) << i;
        EXPECT_EQ(boxes[i]->standardButtons(), QMessageBox::Ok) << i;
        EXPECT_TRUE(boxes[i]->isVisible()) << i;
        EXPECT_FALSE(boxes[i]->isModal()) << i;
        EXPECT_EQ(boxes[i]->thread(), MainThread()) << i;
    }
    EXPECT_TRUE(closedOn.empty());

    // One closed with its button, one as a dialog ends otherwise.
    const QPointer<QMessageBox> first = boxes[0];
    const QPointer<QMessageBox> second = boxes[1];
    first->button(QMessageBox::Ok)->click();
    EXPECT_EQ(closedOn, std::vector<QThread*>{MainThread()});
    second->done(QMessageBox::Ok);
    EXPECT_EQ(closedOn, (std::vector<QThread*>{MainThread(), MainThread()}));
    EXPECT_TRUE(interaction.Boxes().OpenBoxes().empty());
    RunDeferredDeletes();
    EXPECT_TRUE(first.isNull());
    EXPECT_TRUE(second.isNull());
}

// A page that fails the same way again and again gets one box that counts,
// not a pile of boxes.
TEST_F(QtUserInteractionTest, CountsARepeatedMessageInItsOpenBox)
{
    MessageBoxes boxes;
    int closedCount = 0;
    const auto closed = [&] {
        ++closedCount;
    };
    boxes.Show("Pellora - Error", "Printer offline", MessageIcon::Error, closed);
    boxes.Show("Pellora", "Another message", MessageIcon::None, {});
    boxes.Show("Pellora - Error", "Printer offline", MessageIcon::Error, closed);
    boxes.Show("Pellora - Error", "Printer offline", MessageIcon::Error, closed);
    // Equal text under another title is another message.
    boxes.Show("Pellora", "Printer offline", MessageIcon::Information, {});

    std::vector<QMessageBox*> open = boxes.OpenBoxes();
    ASSERT_EQ(open.size(), 3U);
    // The counted box keeps its place, before the later ones.
    EXPECT_EQ(open[0]->text(), "Printer offline (3 times)");
    EXPECT_EQ(open[1]->text(), "Another message");
    EXPECT_EQ(open[2]->text(), "Printer offline");
    EXPECT_EQ(closedCount, 0);

    // Closing it answers all three; the same message then starts anew.
    open[0]->button(QMessageBox::Ok)->click();
    EXPECT_EQ(closedCount, 3);
    boxes.Show("Pellora - Error", "Printer offline", MessageIcon::Error, closed);
    open = boxes.OpenBoxes();
    ASSERT_EQ(open.size(), 3U);
    EXPECT_EQ(open[2]->windowTitle(), "Pellora - Error");
    EXPECT_EQ(open[2]->text(), "Printer offline");
    RunDeferredDeletes();
}

TEST_F(QtUserInteractionTest, ASixthDifferentMessageGoesToStandardError)
{
    MessageBoxes boxes;
    for (int i = 1; i <= 5; ++i) {
        boxes.Show("Pellora - Error", QStringLiteral("failure %1").arg(i), MessageIcon::Error, {});
    }
    bool closed = false;
    testing::internal::CaptureStderr();
    boxes.Show("Pellora - Error", "failure 6", MessageIcon::Error, [&] { closed = true; });
    // Equal to an open box: counted there, even with five open.
    boxes.Show("Pellora - Error", "failure 2", MessageIcon::Error, {});
    const std::string written = testing::internal::GetCapturedStderr();

    EXPECT_TRUE(closed);
    EXPECT_THAT(written, HasSubstr("Pellora - Error: failure 6\n"));
    EXPECT_THAT(written, Not(HasSubstr("failure 2")));
    const std::vector<QMessageBox*> open = boxes.OpenBoxes();
    ASSERT_EQ(open.size(), 5U);
    EXPECT_EQ(open[1]->text(), "failure 2 (2 times)");
    EXPECT_EQ(open[4]->text(), "failure 5");

    // A closed box makes room again.
    open[0]->done(QMessageBox::Ok);
    boxes.Show("Pellora - Error", "failure 7", MessageIcon::Error, {});
    ASSERT_EQ(boxes.OpenBoxes().size(), 5U);
    EXPECT_EQ(boxes.OpenBoxes()[4]->text(), "failure 7");
    RunDeferredDeletes();
}

// Without a screen nobody could close a box: the message goes to standard
// error, and nothing waits for it to be closed.
TEST_F(QtUserInteractionTest, WithoutAScreenMessagesGoToStandardError)
{
    ASSERT_EQ(QGuiApplication::platformName(), "offscreen");
    for (const MessageOutput output : {MessageOutput::ByPlatform, MessageOutput::StandardError}) {
        QtUserInteraction interaction(output);
        bool closed = false;
        testing::internal::CaptureStderr();
        interaction.ShowMessage("Pellora - Error", "<b>No printer</b>", MessageIcon::Error, [&] { closed = true; });
        EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("Pellora - Error: <b>No printer</b>\n"));
        EXPECT_TRUE(closed);
        EXPECT_TRUE(interaction.Boxes().OpenBoxes().empty());
    }
}

// Questions from several sessions at once: one dialog at a time on the main
// thread, in the order they were asked, each answer to its own asker.
TEST_F(QtUserInteractionTest, AsksQuestionsFromSeveralThreadsOneAfterTheOther)
{
    QtUserInteraction interaction(MessageOutput::StandardError);
    std::atomic<bool> firstOpen = false;
    std::atomic<std::size_t> waitingWhenAnswered = 0;
    User user([&](QDialog* question) {
        const QString shown = Shows(question);
        if (shown == "first.example") {
            firstOpen = true;
            // Answered only once both later questions wait for it.
            if (interaction.WaitingQuestions() == 2) {
                waitingWhenAnswered = 2;
                question->done(QDialog::Accepted);
            }
        } else {
            question->done(QDialog::Rejected);
        }
    });

    std::future<SitePrompt::SiteAnswer> first;
    std::future<std::optional<QString>> second;
    std::future<SitePrompt::SiteAnswer> third;
    const ShutdownOnExit shutdown{interaction};
    first = std::async(std::launch::async, [&] { return interaction.AskSitePermission("first.example", true); });
    // The others ask while the first question is open, one after the other.
    second = std::async(std::launch::async, [&] {
        test::WaitUntil([&] { return firstOpen.load(); }, kPatience);
        return interaction.ChoosePrinter("Alpha");
    });
    third = std::async(std::launch::async, [&] {
        test::WaitUntil([&] { return firstOpen.load() && interaction.WaitingQuestions() == 1; }, kPatience);
        return interaction.AskSitePermission("third.example", false);
    });

    ASSERT_TRUE(ServeUntil([&] { return IsReady(first) && IsReady(second) && IsReady(third); }));
    EXPECT_FALSE(user.GaveUp());
    EXPECT_EQ(waitingWhenAnswered, 2U);
    EXPECT_EQ(user.MostOpenAtOnce(), 1U);
    EXPECT_EQ(user.Seen(), (std::vector<QString>{"first.example", "print dialog", "third.example"}));
    EXPECT_TRUE(first.get().Allowed);
    EXPECT_EQ(second.get(), std::nullopt);
    EXPECT_FALSE(third.get().Allowed);
}

// Quit while a question is open and another waits: both askers learn that
// Pellora was closed, the waiting one at once; later questions are refused
// and later messages only written.
TEST_F(QtUserInteractionTest, ShutdownReleasesEveryAskerWithInteractionClosed)
{
    QtUserInteraction interaction(MessageOutput::Boxes);
    std::atomic<bool> questionOpen = false;
    bool secondReleasedWhileOpen = false;
    std::future<SitePrompt::SiteAnswer> open;
    std::future<std::optional<QString>> queued;
    const ShutdownOnExit shutdown{interaction};
    User user([&](QDialog* question) {
        questionOpen = true;
        if (interaction.WaitingQuestions() != 1) {
            return;
        }
        interaction.Shutdown();
        // Still inside the open question's event loop.
        secondReleasedWhileOpen = queued.wait_for(kPatience) == std::future_status::ready;
        // The user allows, but too late.
        question->done(QDialog::Accepted);
    });

    open = std::async(std::launch::async, [&] { return interaction.AskSitePermission("open.example", true); });
    queued = std::async(std::launch::async, [&] {
        test::WaitUntil([&] { return questionOpen.load(); }, kPatience);
        return interaction.ChoosePrinter("Alpha");
    });
    ASSERT_TRUE(ServeUntil([&] { return IsReady(open) && IsReady(queued); }));
    EXPECT_FALSE(user.GaveUp());
    EXPECT_TRUE(secondReleasedWhileOpen);
    EXPECT_EQ(ClosedText(open), kClosed);
    EXPECT_EQ(ClosedText(queued), kClosed);

    // Refused at once, on any thread, without the main thread's help.
    auto later = std::async(std::launch::async, [&] { return interaction.AskSitePermission("later.example", true); });
    ASSERT_EQ(later.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(ClosedText(later), kClosed);
    EXPECT_THROW(interaction.ChoosePrinter("Alpha"), InteractionClosed);

    bool closed = false;
    testing::internal::CaptureStderr();
    interaction.ShowMessage("Pellora - Error", "after quitting", MessageIcon::Error, [&] { closed = true; });
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("Pellora - Error: after quitting\n"));
    EXPECT_TRUE(closed);
    EXPECT_TRUE(interaction.Boxes().OpenBoxes().empty());
}
}  // namespace
}  // namespace pellora
