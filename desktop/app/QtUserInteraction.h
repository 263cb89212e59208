#pragma once

#include "desktop/router/UserInteraction.h"

namespace pellora
{
// Asks and tells the local user with Qt's modal dialogs.
class QtUserInteraction : public UserInteraction
{
public:
    void ShowMessage(const QString& title, const QString& text, MessageIcon icon) override;
    SiteAnswer AskSitePermission(const QString& siteText, bool canRemember) override;
    std::optional<QString> ChoosePrinter(const QString& currentPrinter) override;
};
}  // namespace pellora
