#include "desktop/app/SitePermissionDialog.h"

#include <algorithm>

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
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
// Space or Enter meant for the page must not answer it. The second starts
// anew with each key pressed while it runs, so neither a key held down nor
// one pressed again and again ever sees the buttons take input.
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

    // Neither button is the default, and neither becomes it with the focus:
    // Enter meant for the page must not allow the site. QDialog makes the first
    // auto-default button the default when it shows, so both opt out.
    m_allowButton = new QPushButton(QString::fromUtf8(sites::kDialogAllow), this);
    m_allowButton->setGeometry(kAllowGeometry);
    m_allowButton->setAutoDefault(false);
    connect(m_allowButton, &QPushButton::clicked, this, &QDialog::accept);

    // QDialog already treats Escape and closing the window as reject.
    m_blockButton = new QPushButton(QString::fromUtf8(sites::kDialogBlock), this);
    m_blockButton->setGeometry(kBlockGeometry);
    m_blockButton->setAutoDefault(false);
    connect(m_blockButton, &QPushButton::clicked, this, &QDialog::reject);

    setTabOrder(m_rememberBox, m_allowButton);
    setTabOrder(m_allowButton, m_blockButton);
    for (QWidget* input : {static_cast<QWidget*>(m_rememberBox), static_cast<QWidget*>(m_allowButton),
                           static_cast<QWidget*>(m_blockButton)}) {
        input->installEventFilter(this);
    }

    // Until the delay has passed nothing takes input or focus, so no key can
    // tick the check box or press a button. Escape and closing still block.
    // When it has, the focus stays on the dialog itself, off the buttons:
    // only Tab or a click puts it on one.
    SetInputEnabled(false);
    m_inputDelay = MakeDelay();
    connect(m_inputDelay, &QTimer::timeout, this, [this] { SetInputEnabled(true); });
    m_keyDelay = MakeDelay();
}

QTimer* SitePermissionDialog::MakeDelay()
{
    auto* delay = new QTimer(this);
    delay->setSingleShot(true);
    delay->setTimerType(Qt::PreciseTimer);
    delay->setInterval(kInputDelay);
    return delay;
}

bool SitePermissionDialog::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::WindowActivate:
        // Activated later (by the window manager, or the user coming back
        // from the page), the dialog may meet keys typed for the page: they
        // wait for a quiet second again. Clicks are aimed and keep working
        // (the one that activates the dialog included). Qt gives the focus
        // back to the dialog's focus widget after this event, else to the
        // first widget that takes it, which may be Allow: the dialog keeps it.
        setFocus(Qt::ActiveWindowFocusReason);
        if (!m_inputDelay->isActive() && m_allowButton->isEnabled()) {
            m_keyDelay->start();
        }
        break;
    case QEvent::KeyPress:
        if (SwallowKey(*static_cast<QKeyEvent*>(event))) {
            return true;
        }
        break;
    default:
        break;
    }
    return QDialog::event(event);
}

// A key that reaches a widget with the focus (after a click on it) meets the
// same rules as one that reaches the dialog.
bool SitePermissionDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && watched != this) {
        return SwallowKey(*static_cast<QKeyEvent*>(event));
    }
    return QDialog::eventFilter(watched, event);
}

bool SitePermissionDialog::SwallowKey(QKeyEvent& key)
{
    const bool freshEscape = key.key() == Qt::Key_Escape && !key.isAutoRepeat();
    if ((m_inputDelay->isActive() || m_keyDelay->isActive()) && !freshEscape) {
        // Typed while the question waits: meant for the page, or held.
        for (QTimer* delay : {m_inputDelay, m_keyDelay}) {
            if (delay->isActive()) {
                delay->start();
            }
        }
        key.accept();
        return true;
    }
    if (key.isAutoRepeat()) {
        // A held key answers nothing, not even Block.
        key.accept();
        return true;
    }
    return false;
}

void SitePermissionDialog::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Enter presses the button the user moved the focus to, and nothing
        // else: there is no default button.
        if (auto* button = qobject_cast<QPushButton*>(focusWidget()); button != nullptr && button->isEnabled()) {
            button->click();
        }
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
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
        SetInputEnabled(false);
        setFocus(Qt::OtherFocusReason);
        m_keyDelay->stop();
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
