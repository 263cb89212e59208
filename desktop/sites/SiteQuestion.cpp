/*
 * Turns an origin into its site key, puts the question to the prompt and, when the answer is to be
 * remembered, appends the key to one list before returning.
 */
#include "desktop/sites/SiteQuestion.h"

#include <exception>
#include <string>

#include "common/UserAccount.h"
#include "desktop/sites/SiteConstants.h"
#include "desktop/sites/SiteLists.h"
#include "desktop/sites/SitePermission.h"

namespace pellora
{
bool AskPermission(std::string_view origin, SitePrompt& prompt)
{
    const std::string key = BuildSiteKey(origin);
    // A key without a host is never written, so there is nothing to remember.
    const bool canRemember = SiteKeyHasHost(key);
    const QString siteText = QString::fromUtf8(key.empty() ? sites::kUnknownWebsite : std::string_view(key));

    const SitePrompt::SiteAnswer answer = prompt.AskSitePermission(siteText, canRemember);
    // Tested again here, so a prompt that answers Remember for "null" still writes nothing.
    if (answer.Remember && canRemember) {
        // Finding the settings directory can fail as well as the write; either way the answer
        // below is returned unchanged.
        try {
            const SiteList list = answer.Allowed ? SiteList::Allow : SiteList::Block;
            AppendToSiteList(GetSiteListPath(GetSettingsDirectory(), list), key);
        } catch (const std::exception& failure) {
            prompt.ShowError(QString::fromUtf8(sites::kSiteListWriteFailure) + QString::fromUtf8(failure.what()));
        }
    }
    return answer.Allowed;
}
}  // namespace pellora
