#pragma once

#include <QWidget>

class QCloseEvent;
class QLabel;
class QMouseEvent;

namespace pellora
{
// The About window: the artwork with the version and copyright text, in a
// fixed frame with only the close button, above every other window. A click
// on it, or closing it, only hides it. Hidden until opened, it is also the
// program's hidden main window; making it gives every window of the program
// the program's icon.
//
// Main thread only. The picture and the text are its children.
class AboutWindow : public QWidget
{
    Q_OBJECT

public:
    explicit AboutWindow(QWidget* parent = nullptr);

    // Puts the version and this year into the text and shows the window in
    // the middle of the primary screen, in front.
    void Open();

    // The picture and the text; a click on either hides the window.
    [[nodiscard]] QLabel* Artwork() const noexcept { return m_artwork; }
    [[nodiscard]] QLabel* AboutText() const noexcept { return m_aboutText; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QLabel* m_artwork = nullptr;
    QLabel* m_aboutText = nullptr;
};
}  // namespace pellora
