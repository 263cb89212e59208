#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>

#include "desktop/app/MessageBoxes.h"
#include "desktop/router/UserInteraction.h"

namespace pellora
{
class MainThreadHandOff;

// Where ShowMessage puts its messages.
enum class MessageOutput
{
    // Boxes, unless Qt runs without a screen ("offscreen"): there nobody could
    // see or close a box, so the message goes to standard error.
    ByPlatform,
    Boxes,
    StandardError,
};

// Asks and tells the local user with Qt's dialogs, for callers on any thread.
//
// Threads: made, shut down and destroyed on the main thread, after the
// QApplication and before it ends. ShowMessage, AskSitePermission and
// ChoosePrinter may be called from any thread while the object lives.
// Every widget is made, shown and deleted on the main thread.
//
// Message boxes are not modal and never waited for: ShowMessage hands the
// message to the main thread (a queued call, or at once when called there)
// and returns. The boxes belong to this object's MessageBoxes until they are
// closed; their `closed` callbacks run on the main thread. A message still on
// its way when this object is destroyed is written to standard error instead,
// without its callback.
//
// Questions (the site question, the print dialog) are modal and asked on the
// main thread one at a time, in the order they were asked, while the asking
// thread waits; asked on the main thread itself, a question opens at once.
class QtUserInteraction final : public UserInteraction
{
public:
    explicit QtUserInteraction(MessageOutput output = MessageOutput::ByPlatform);
    QtUserInteraction(const QtUserInteraction&) = delete;
    QtUserInteraction& operator=(const QtUserInteraction&) = delete;
    ~QtUserInteraction() override;

    using UserInteraction::ShowMessage;
    void ShowMessage(const QString& title, const QString& text, MessageIcon icon,
                     std::function<void()> closed) override;
    // Both throw InteractionClosed once Shutdown was called.
    SiteAnswer AskSitePermission(const QString& siteText, bool canRemember) override;
    std::optional<QString> ChoosePrinter(const QString& currentPrinter) override;

    // Main thread, when the program quits. Questions throw InteractionClosed
    // from now on, queued ones at once; the one that is open does so when its
    // dialog returns, whatever the user answered (quitting ends its event
    // loop). New messages go to standard error; open boxes stay.
    void Shutdown() override;

    // Main thread: the open message boxes.
    [[nodiscard]] const MessageBoxes& Boxes() const noexcept { return *m_boxes; }
    // Any thread: the questions waiting for the one that is open.
    [[nodiscard]] std::size_t WaitingQuestions() const;

private:
    // Runs the question on the main thread after those asked before it.
    void Ask(const std::function<void()>& question);

    bool m_toStandardError = false;
    std::atomic<bool> m_shutDown = false;
    // Shared with the queued calls that carry messages to the main thread,
    // which find it gone when this object was destroyed first.
    std::shared_ptr<MessageBoxes> m_boxes;
    std::shared_ptr<MainThreadHandOff> m_questions;
};
}  // namespace pellora
