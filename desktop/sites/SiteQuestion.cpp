#include "desktop/sites/SiteQuestion.h"

#include <exception>
#include <string>

#include "common/UserAccount.h"
#include "desktop/app/DesktopConstants.h"
#include "desktop/sites/SiteConstants.h"
#include "desktop/sites/SiteLists.h"
#include "desktop/sites/SitePermission.h"
#include "desktop/router/UserInteraction.h"

namespace pellora
{
namespace
{
QString ToQString(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
}  // namespace

bool AskPermission(std::string_view origin, UserInteraction& interaction)
{
    const std::string key = BuildSiteKey(origin);
    // An empty key is never written, so there is nothing to remember.
    const bool canRemember = !key.empty();
    const QString siteText = canRemember ? ToQString(key) : ToQString(constants::kUnknownWebsite);

    const UserInteraction::SiteAnswer answer = interaction.AskSitePermission(siteText, canRemember);
    if (answer.Remember && canRemember) {
        try {
            const SiteList list = answer.Allowed ? SiteList::White : SiteList::Black;
            AppendToSiteList(GetSiteListPath(GetSettingsDirectory(), list), key);
        } catch (const std::exception& failure) {
            interaction.ShowMessage(QString::fromUtf8(ui::kErrorTitle),
                                    ToQString(constants::kSiteListWriteFailure) + QString::fromUtf8(failure.what()),
                                    MessageIcon::Error);
        }
    }
    return answer.Allowed;
}
}  // namespace pellora
