#pragma once

#include <QString>
#include <QStringList>
#include <optional>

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

// Everything that asks the local user something or tells them something goes
// through this interface, so the core logic runs without a screen: the program
// uses the Qt implementation, tests answer with their own. The site question
// (AskSitePermission) is the sites folder's SitePrompt.
class UserInteraction : public SitePrompt
{
public:
    // A modal message box with one OK button; returns when it is closed.
    virtual void ShowMessage(const QString& title, const QString& text, MessageIcon icon) = 0;

    // The error box as every other error is shown.
    void ShowError(const QString& text) override
    {
        ShowMessage(QString::fromLatin1(ui::kErrorTitle), text, MessageIcon::Error);
    }

    // The print dialog, opened on the current printer. Returns the printer the
    // user confirmed, or nothing when the dialog was cancelled.
    virtual std::optional<QString> ChoosePrinter(const QString& currentPrinter) = 0;
};
}  // namespace pellora
