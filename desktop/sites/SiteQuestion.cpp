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
    // An empty key is never written, so there is nothing to remember.
    const bool canRemember = !key.empty();
    const QString siteText = QString::fromUtf8(canRemember ? std::string_view(key) : sites::kUnknownWebsite);

    const SitePrompt::SiteAnswer answer = prompt.AskSitePermission(siteText, canRemember);
    if (answer.Remember && canRemember) {
        try {
            const SiteList list = answer.Allowed ? SiteList::White : SiteList::Black;
            AppendToSiteList(GetSiteListPath(GetSettingsDirectory(), list), key);
        } catch (const std::exception& failure) {
            prompt.ShowError(QString::fromUtf8(sites::kSiteListWriteFailure) + QString::fromUtf8(failure.what()));
        }
    }
    return answer.Allowed;
}
}  // namespace pellora
