#include "desktop/app/QtUserInteraction.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <iostream>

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

std::unique_ptr<QMessageBox> MakeMessageBox(const QString& title, const QString& text, MessageIcon icon)
{
    auto box = std::make_unique<QMessageBox>(ToQtIcon(icon), title, QString(), QMessageBox::Ok);
    // Set before the text, which the box then lays out as plain text too.
    box->setTextFormat(Qt::PlainText);
    box->setText(text);
    return box;
}

void QtUserInteraction::ShowMessage(const QString& title, const QString& text, MessageIcon icon)
{
    // Without a screen nobody could see or close the box, and it would wait
    // for ever: the message goes to standard error instead.
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
        std::cerr << title.toStdString() << ": " << text.toStdString() << std::endl;
        return;
    }
    MakeMessageBox(title, text, icon)->exec();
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
