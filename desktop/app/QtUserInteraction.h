#pragma once

#include <memory>

#include "desktop/router/UserInteraction.h"

class QMessageBox;

namespace pellora
{
// The message box ShowMessage opens, with one OK button. Its text is always
// plain: messages carry what pages sent (file names, printer names), and a
// rich-text box would render a page's markup and links.
std::unique_ptr<QMessageBox> MakeMessageBox(const QString& title, const QString& text, MessageIcon icon);

// Asks and tells the local user with Qt's modal dialogs.
class QtUserInteraction : public UserInteraction
{
public:
    void ShowMessage(const QString& title, const QString& text, MessageIcon icon) override;
    SiteAnswer AskSitePermission(const QString& siteText, bool canRemember) override;
    std::optional<QString> ChoosePrinter(const QString& currentPrinter) override;
};
}  // namespace pellora
