#include "desktop/app/QtUserInteraction.h"

#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>

#include "desktop/sites/SitePermissionDialog.h"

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
}  // namespace

void QtUserInteraction::ShowMessage(const QString& title, const QString& text, MessageIcon icon)
{
    QMessageBox box(ToQtIcon(icon), title, text, QMessageBox::Ok);
    box.exec();
}

SitePrompt::SiteAnswer QtUserInteraction::AskSitePermission(const QString& siteText, bool canRemember)
{
    // A new dialog for every question, so the check box always starts unticked.
    SitePermissionDialog dialog;
    return dialog.Ask(siteText, canRemember);
}

std::optional<QString> QtUserInteraction::ChoosePrinter(const QString& currentPrinter)
{
    QPrinter printer;
    printer.setPrinterName(currentPrinter);
    QPrintDialog dialog(&printer);
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    return printer.printerName();
}
}  // namespace pellora
