#include "desktop/sites/SitePermissionDialog.h"

#include <algorithm>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPalette>
#include <QPushButton>

#include "desktop/app/DesktopConstants.h"
#include "desktop/sites/SiteConstants.h"
#include "desktop/sites/SiteQuestion.h"

namespace pellora
{
namespace
{
constexpr int kClientWidth = 442;
constexpr int kClientHeight = 228;
constexpr QRect kLabel1Geometry(16, 16, 269, 15);
constexpr QRect kSiteGeometry(16, 40, 408, 104);
constexpr QRect kRememberGeometry(16, 152, 162, 19);
constexpr QRect kAllowGeometry(16, 184, 103, 32);
constexpr QRect kBlockGeometry(320, 184, 104, 32);

QString ToQString(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Labels and check boxes size themselves to their text: the given size is the
// least they take, so no font clips the text.
void PlaceAutoSized(QWidget& widget, const QRect& geometry)
{
    const QSize hint = widget.sizeHint();
    widget.setGeometry(geometry.x(), geometry.y(), std::max(geometry.width(), hint.width()),
                       std::max(geometry.height(), hint.height()));
}

// Asks about the site through the form it belongs to; everything else goes to
// the program's usual dialogs.
class FormInteraction final : public UserInteraction
{
public:
    FormInteraction(TWhiteListAskForm& form, UserInteraction& others) : m_form(form), m_others(others) {}

    void ShowMessage(const QString& title, const QString& text, MessageIcon icon) override
    {
        m_others.ShowMessage(title, text, icon);
    }

    SiteAnswer AskSitePermission(const QString& siteText, bool canRemember) override
    {
        return m_form.Ask(siteText, canRemember);
    }

    std::optional<QString> ChoosePrinter(const QString& currentPrinter) override
    {
        return m_others.ChoosePrinter(currentPrinter);
    }

private:
    TWhiteListAskForm& m_form;
    UserInteraction& m_others;
};
}  // namespace

TWhiteListAskForm::TWhiteListAskForm(QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint)
{
    setWindowTitle(QString::fromUtf8(ui::kApplicationTitle));
    setWindowIcon(QApplication::windowIcon());
    setFixedSize(kClientWidth, kClientHeight);

    // The site text comes from a web page's request: shown as plain text only.
    Label1 = new QLabel(ToQString(constants::kSiteDialogQuestion), this);
    Label1->setTextFormat(Qt::PlainText);
    PlaceAutoSized(*Label1, kLabel1Geometry);

    lblSite = new QLabel(ToQString(constants::kUnknownWebsite), this);
    lblSite->setTextFormat(Qt::PlainText);
    lblSite->setGeometry(kSiteGeometry);
    lblSite->setWordWrap(true);
    lblSite->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QFont siteFont(ToQString(constants::kSiteDialogFontFamily));
    siteFont.setPixelSize(constants::kSiteDialogFontPixels);
    lblSite->setFont(siteFont);
    lblSite->setAutoFillBackground(true);
    QPalette sitePalette = lblSite->palette();
    sitePalette.setColor(QPalette::Window, Qt::white);
    lblSite->setPalette(sitePalette);

    chkRemember = new QCheckBox(ToQString(constants::kSiteDialogRemember), this);
    chkRemember->setChecked(false);
    PlaceAutoSized(*chkRemember, kRememberGeometry);

    btnAllow = new QPushButton(ToQString(constants::kSiteDialogAllow), this);
    btnAllow->setGeometry(kAllowGeometry);
    btnAllow->setDefault(true);
    connect(btnAllow, &QPushButton::clicked, this, &QDialog::accept);

    // QDialog already treats Escape and closing the window as reject.
    btnBlock = new QPushButton(ToQString(constants::kSiteDialogBlock), this);
    btnBlock->setGeometry(kBlockGeometry);
    connect(btnBlock, &QPushButton::clicked, this, &QDialog::reject);

    setTabOrder(chkRemember, btnAllow);
    setTabOrder(btnAllow, btnBlock);
    chkRemember->setFocus();

    FormCreate();
}

void TWhiteListAskForm::FormCreate()
{
}

UserInteraction::SiteAnswer TWhiteListAskForm::Ask(const QString& siteText, bool canRemember)
{
    lblSite->setText(siteText);
    if (!canRemember) {
        chkRemember->setChecked(false);
        chkRemember->setEnabled(false);
        btnAllow->setFocus();
    }
    const bool allowed = exec() == QDialog::Accepted;
    return {.Allowed = allowed, .Remember = chkRemember->isEnabled() && chkRemember->isChecked()};
}

bool TWhiteListAskForm::AskPermission(std::string_view origin, UserInteraction& interaction)
{
    FormInteraction formInteraction(*this, interaction);
    return pellora::AskPermission(origin, formInteraction);
}

}  // namespace pellora
