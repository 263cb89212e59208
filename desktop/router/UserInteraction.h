#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "common/Error.h"
#include "desktop/sites/SiteQuestion.h"

// The captions of the program's windows and message boxes.
namespace pellora::ui
{
inline constexpr const char* kApplicationTitle = "Pellora";
inline constexpr const char* kErrorTitle = "Pellora - Error";
}  // namespace pellora::ui

namespace pellora
{
enum class MessageIcon
{
    None,
    Information,
    Error,
};

// Thrown by a question (the site question, the print dialog) when the program
// closes before it is answered: the job behind it ends, reported as failed
// because Pellora was closed.
class InteractionClosed : public Error
{
public:
    using Error::Error;
};

// Everything that asks the local user something or tells them something goes
// through this interface, so the core logic runs without a screen: the program
// uses the Qt implementation, tests answer with their own. The site question
// (AskSitePermission) is the sites folder's SitePrompt.
//
// Any thread: sessions ask their questions and the spooler's lanes report
// their failures from threads of their own. The implementation shows
// everything on the main thread, asks one question at a time, and never
// lets a message box hold up the thread that reported it.
class UserInteraction : public SitePrompt
{
public:
    // Shows a message box with one OK button and returns at once, without
    // waiting for the box to be closed. `closed`, when given, runs on the main
    // thread once the box is closed (at once when no box could be shown).
    virtual void ShowMessage(const QString& title, const QString& text, MessageIcon icon,
                             std::function<void()> closed) = 0;

    // The same without anything to run when the box is closed.
    void ShowMessage(const QString& title, const QString& text, MessageIcon icon)
    {
        ShowMessage(title, text, icon, {});
    }

    // The error box as every other error is shown.
    void ShowError(const QString& text) override
    {
        ShowMessage(QString::fromLatin1(ui::kErrorTitle), text, MessageIcon::Error);
    }

    // The print dialog, opened on the given printer, asked on the main thread
    // (after any question asked before it) while the caller waits. Returns the
    // printer the user confirmed, or nothing when the dialog was cancelled.
    // Throws InteractionClosed when the program closes first.
    virtual std::optional<QString> ChoosePrinter(const QString& currentPrinter) = 0;

    // Main thread, when the program closes: every question waiting or open,
    // and every one asked later, ends with InteractionClosed; nothing more is
    // shown.
    virtual void Shutdown() {}
};
}  // namespace pellora
