#pragma once

#include <QString>
#include <string_view>

namespace pellora
{
// What the site question needs from the screen: the permission dialog and an
// error box. The program's user interaction provides both; tests answer with
// their own.
class SitePrompt
{
public:
    struct SiteAnswer
    {
        bool Allowed = false;
        bool Remember = false;  // "Don't ask again for this site" was ticked
    };

    virtual ~SitePrompt() = default;

    // The permission dialog for a site that is in neither list. siteText is the
    // site key, or "Unknown Website" for an empty key; canRemember is false for
    // a key without a host (see SiteKeyHasHost). Waits for the answer; may
    // throw when the question can no longer be asked (the program closes).
    virtual SiteAnswer AskSitePermission(const QString& siteText, bool canRemember) = 0;

    // The program's error box ("Pellora - Error", error icon, one OK button);
    // returns without waiting for it to be closed.
    virtual void ShowError(const QString& text) = 0;
};

// Asks the user whether the origin's site may print, and when the user ticked
// "Don't ask again for this site" appends the site key to the allow or block
// list. The question shows "Unknown Website" for an empty key, and offers no
// remembering for a key without a host ("null"). A failure to write the list is shown in the error box and the
// user's answer still stands. Returns true when the user allowed the site.
// Throws ConversionError when the origin names a port that is not a number.
bool AskPermission(std::string_view origin, SitePrompt& prompt);
}  // namespace pellora
