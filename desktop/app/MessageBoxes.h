#pragma once

#include <QMessageBox>
#include <QString>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "desktop/router/UserInteraction.h"

namespace pellora
{
// The message box ShowMessage opens, with one OK button. Its text is always
// plain: messages carry what pages sent (file names, printer names), and a
// rich-text box would render a page's markup and links.
std::unique_ptr<QMessageBox> MakeMessageBox(const QString& title, const QString& text, MessageIcon icon);

// Writes a message that no box shows to standard error as one "title: text"
// line. Any thread; lines from several threads do not mix.
void WriteMessageLine(const QString& title, const QString& text);

// The open message boxes. Boxes are not modal: nothing waits for them, and a
// box left unanswered holds up neither printing nor the other boxes. A page
// that fails the same way again and again must not bury the desktop in boxes,
// so a message equal to an open box (title and text) is counted in that box,
// and at most kMostOpen boxes are open at once; a further message goes to
// standard error.
//
// Main thread only: it owns the boxes while they are open, deletes each one
// (later, through the event loop) once it has been closed, and deletes those
// still open when it is destroyed, without running their callbacks: by then
// what they refer to may be gone.
class MessageBoxes
{
public:
    static constexpr std::size_t kMostOpen = 5;

    MessageBoxes() = default;
    MessageBoxes(const MessageBoxes&) = delete;
    MessageBoxes& operator=(const MessageBoxes&) = delete;
    ~MessageBoxes();

    // Opens a box, counts the message in an equal open box, or writes it to
    // standard error when kMostOpen boxes are open or Stop was called.
    // Returns at once. `closed` runs when the box showing the message is
    // closed, or at once when none does.
    void Show(const QString& title, const QString& text, MessageIcon icon, std::function<void()> closed);

    // From now on messages go to standard error only; open boxes stay.
    void Stop() noexcept { m_stopped = true; }

    // The open boxes, the oldest first.
    [[nodiscard]] std::vector<QMessageBox*> OpenBoxes() const;

private:
    struct OpenBox
    {
        std::unique_ptr<QMessageBox> Box;
        QString Title;
        QString Text;  // as given, without the count
        int Count = 1;
        std::vector<std::function<void()>> Closed;
    };

    void Open(const QString& title, const QString& text, MessageIcon icon, std::function<void()> closed);
    void Finished(const QMessageBox* box);

    std::vector<OpenBox> m_open;
    bool m_stopped = false;
};
}  // namespace pellora
