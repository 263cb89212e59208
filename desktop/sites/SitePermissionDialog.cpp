#include "desktop/sites/SitePermissionDialog.h"

#include <algorithm>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <chrono>

#include "desktop/sites/SiteConstants.h"

namespace pellora
{
namespace
{
constexpr int kClientWidth = 442;
constexpr int kClientHeight = 228;
constexpr QRect kQuestionGeometry(16, 16, 269, 15);
constexpr QRect kSiteGeometry(16, 40, 408, 104);
constexpr QRect kRememberGeometry(16, 152, 162, 19);
constexpr QRect kAllowGeometry(16, 184, 103, 32);
constexpr QRect kBlockGeometry(320, 184, 104, 32);
constexpr std::string_view kSiteFontFamily = "Arial";
constexpr int kSiteFontPixels = 16;
// The dialog opens on top while the user may be typing into the page: a
// Space or Enter meant for the page must not answer it.
constexpr std::chrono::milliseconds kInputDelay{1000};

// Labels and check boxes size themselves to their text: the given size is the
// least they take, so no font clips the text.
void PlaceAutoSized(QWidget& widget, const QRect& geometry)
{
    const QSize hint = widget.sizeHint();
    widget.setGeometry(geometry.x(), geometry.y(), std::max(geometry.width(), hint.width()),
                       std::max(geometry.height(), hint.height()));
}

// Asks about the site through the dialog it belongs to; errors go to the
// program's usual error box.
class DialogPrompt final : public SitePrompt
{
public:
    DialogPrompt(SitePermissionDialog& dialog, SitePrompt& errors) : m_dialog(dialog), m_errors(errors) {}

    SiteAnswer AskSitePermission(const QString& siteText, bool canRemember) override
    {
        return m_dialog.Ask(siteText, canRemember);
    }

    void ShowError(const QString& text) override { m_errors.ShowError(text); }

private:
    SitePermissionDialog& m_dialog;
    SitePrompt& m_errors;
};
}  // namespace

SitePermissionDialog::SitePermissionDialog(QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint)
{
    setWindowTitle(QString::fromUtf8(sites::kDialogTitle));
    setWindowIcon(QApplication::windowIcon());
    setFixedSize(kClientWidth, kClientHeight);

    // The site text comes from a web page's request: shown as plain text only.
    m_questionLabel = new QLabel(QString::fromUtf8(sites::kDialogQuestion), this);
    m_questionLabel->setTextFormat(Qt::PlainText);
    PlaceAutoSized(*m_questionLabel, kQuestionGeometry);

    m_siteLabel = new QLabel(QString::fromUtf8(sites::kUnknownWebsite), this);
    m_siteLabel->setTextFormat(Qt::PlainText);
    m_siteLabel->setGeometry(kSiteGeometry);
    m_siteLabel->setWordWrap(true);
    m_siteLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QFont siteFont(QString::fromUtf8(kSiteFontFamily));
    siteFont.setPixelSize(kSiteFontPixels);
    m_siteLabel->setFont(siteFont);
    m_siteLabel->setAutoFillBackground(true);
    QPalette sitePalette = m_siteLabel->palette();
    sitePalette.setColor(QPalette::Window, Qt::white);
    m_siteLabel->setPalette(sitePalette);

    m_rememberBox = new QCheckBox(QString::fromUtf8(sites::kDialogRemember), this);
    m_rememberBox->setChecked(false);
    PlaceAutoSized(*m_rememberBox, kRememberGeometry);

    // Allow stays the default button, also while it waits: a disabled default
    // button ignores Enter.
    m_allowButton = new QPushButton(QString::fromUtf8(sites::kDialogAllow), this);
    m_allowButton->setGeometry(kAllowGeometry);
    m_allowButton->setDefault(true);
    connect(m_allowButton, &QPushButton::clicked, this, &QDialog::accept);

    // QDialog already treats Escape and closing the window as reject.
    m_blockButton = new QPushButton(QString::fromUtf8(sites::kDialogBlock), this);
    m_blockButton->setGeometry(kBlockGeometry);
    connect(m_blockButton, &QPushButton::clicked, this, &QDialog::reject);

    setTabOrder(m_rememberBox, m_allowButton);
    setTabOrder(m_allowButton, m_blockButton);

    // Until the delay has passed nothing takes input or focus, so no key can
    // tick the check box or press a button. Escape and closing still block.
    SetInputEnabled(false);
    m_inputDelay = new QTimer(this);
    m_inputDelay->setSingleShot(true);
    m_inputDelay->setTimerType(Qt::PreciseTimer);
    m_inputDelay->setInterval(kInputDelay);
    connect(m_inputDelay, &QTimer::timeout, this, [this] {
        SetInputEnabled(true);
        m_allowButton->setFocus();
    });
}

void SitePermissionDialog::SetInputEnabled(bool enabled)
{
    m_allowButton->setEnabled(enabled);
    m_blockButton->setEnabled(enabled);
    m_rememberBox->setEnabled(enabled && m_canRemember);
}

void SitePermissionDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous()) {
        m_inputDelay->start();
    }
}

SitePrompt::SiteAnswer SitePermissionDialog::Ask(const QString& siteText, bool canRemember)
{
    m_siteLabel->setText(siteText);
    m_canRemember = canRemember;
    if (!canRemember) {
        m_rememberBox->setChecked(false);
        m_rememberBox->setEnabled(false);
    }
    const bool allowed = exec() == QDialog::Accepted;
    return {.Allowed = allowed, .Remember = m_canRemember && m_rememberBox->isChecked()};
}

bool SitePermissionDialog::AskPermission(std::string_view origin, SitePrompt& errors)
{
    DialogPrompt prompt(*this, errors);
    return pellora::AskPermission(origin, prompt);
}
}  // namespace pellora
