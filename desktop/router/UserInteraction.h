#pragma once

#include <QString>
#include <QStringList>
#include <optional>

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
// uses the Qt implementation, tests answer with their own.
class UserInteraction
{
public:
    virtual ~UserInteraction() = default;

    // A modal message box with one OK button; returns when it is closed.
    virtual void ShowMessage(const QString& title, const QString& text, MessageIcon icon) = 0;

    struct SiteAnswer
    {
        bool Allowed = false;
        bool Remember = false;  // "Don't ask again for this site" was ticked
    };

    // The permission dialog for a site that is in neither list. siteText is the
    // site key, or "Unknown Website" with canRemember false for an empty key.
    virtual SiteAnswer AskSitePermission(const QString& siteText, bool canRemember) = 0;

    // The print dialog, opened on the current printer. Returns the printer the
    // user confirmed, or nothing when the dialog was cancelled.
    virtual std::optional<QString> ChoosePrinter(const QString& currentPrinter) = 0;
};
}  // namespace pellora
