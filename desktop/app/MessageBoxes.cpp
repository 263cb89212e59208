#include "desktop/app/MessageBoxes.h"

#include <algorithm>
#include <iostream>
#include <mutex>
#include <string>
#include <utility>

namespace pellora
{
namespace
{
QMessageBox::Icon ToQtIcon(MessageIcon icon)
{
    switch (icon) {
    case MessageIcon::Information:
        return QMessageBox::Information;
    case MessageIcon::Error:
        return QMessageBox::Critical;
    case MessageIcon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

QString CountedText(const QString& text, int count)
{
    return text + QStringLiteral(" (%1 times)").arg(count);
}
}  // namespace

std::unique_ptr<QMessageBox> MakeMessageBox(const QString& title, const QString& text, MessageIcon icon)
{
    auto box = std::make_unique<QMessageBox>(ToQtIcon(icon), title, QString(), QMessageBox::Ok);
    // Set before the text, which the box then lays out as plain text too.
    box->setTextFormat(Qt::PlainText);
    box->setText(text);
    return box;
}

void WriteMessageLine(const QString& title, const QString& text)
{
    static std::mutex lineMutex;
    const std::string line = title.toStdString() + ": " + text.toStdString() + "\n";
    const std::lock_guard lock(lineMutex);
    std::cerr << line << std::flush;
}

MessageBoxes::~MessageBoxes()
{
    for (OpenBox& open : m_open) {
        // Nothing of a box's own teardown may call back into this half
        // destroyed object.
        QObject::disconnect(open.Box.get(), nullptr, nullptr, nullptr);
    }
}

void MessageBoxes::Show(const QString& title, const QString& text, MessageIcon icon, std::function<void()> closed)
{
    const auto same = std::find_if(m_open.begin(), m_open.end(),
                                   [&](const OpenBox& open) { return open.Title == title && open.Text == text; });
    if (same != m_open.end()) {
        // The box stays where it is, so the user does not lose it.
        ++same->Count;
        same->Box->setText(CountedText(same->Text, same->Count));
        if (closed) {
            same->Closed.push_back(std::move(closed));
        }
        return;
    }
    if (m_stopped || m_open.size() >= kMostOpen) {
        WriteMessageLine(title, text);
        if (closed) {
            closed();
        }
        return;
    }
    Open(title, text, icon, std::move(closed));
}

void MessageBoxes::Open(const QString& title, const QString& text, MessageIcon icon, std::function<void()> closed)
{
    OpenBox open{.Box = MakeMessageBox(title, text, icon), .Title = title, .Text = text, .Count = 1, .Closed = {}};
    if (closed) {
        open.Closed.push_back(std::move(closed));
    }
    QMessageBox* box = open.Box.get();
    // Not modal: a modal box would keep the user from every other window,
    // the other boxes and the question dialogs included.
    box->setWindowModality(Qt::NonModal);
    // finished is emitted however the box is closed: OK, Escape or the
    // window's close button.
    QObject::connect(box, &QDialog::finished, box, [this, box] { Finished(box); });
    m_open.push_back(std::move(open));
    box->show();
}

void MessageBoxes::Finished(const QMessageBox* box)
{
    const auto closedBox =
        std::find_if(m_open.begin(), m_open.end(), [box](const OpenBox& open) { return open.Box.get() == box; });
    if (closedBox == m_open.end()) {
        return;
    }
    OpenBox open = std::move(*closedBox);
    m_open.erase(closedBox);
    // The box is still inside its own signal: Qt deletes it once that returns.
    open.Box.release()->deleteLater();
    // Last, as a callback may show the next message (or end the program).
    for (const std::function<void()>& closed : open.Closed) {
        closed();
    }
}

std::vector<QMessageBox*> MessageBoxes::OpenBoxes() const
{
    std::vector<QMessageBox*> boxes;
    boxes.reserve(m_open.size());
    for (const OpenBox& open : m_open) {
        boxes.push_back(open.Box.get());
    }
    return boxes;
}
}  // namespace pellora
