/*
 * Runs the hidden main window, its tray icon and the start-up sequence. The constructor only
 * builds the widgets and the menu; FormCreate must follow, and either carries out a command-line
 * verb and ends, or loads the settings, shows the icon and starts the WebSocket service. From then
 * on the listener hands binary and text messages to the router, and its status changes reach the
 * caption of the first menu item. The AutoStart item needs the settings FormCreate loaded, while
 * Quit also copes with a service that was not created.
 */
#include "desktop/app/TrayWindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDate>
#include <QFontMetrics>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMetaObject>
#include <QPainter>
#include <QScreen>
#include <QSvgRenderer>
#include <QSystemTrayIcon>
#include <cstdlib>
#include <exception>
#include <iostream>

#include "common/Constants.h"
#include "common/UserAccount.h"
#include "desktop/app/ClickableLabel.h"
#include "desktop/app/CommandLine.h"
#include "desktop/app/DesktopConstants.h"
#include "desktop/certificates/BrowserTrust.h"
#include "desktop/certificates/CertificateVault.h"
#include "desktop/router/ProgramVersion.h"
#include "desktop/router/RouterMessages.h"
#include "desktop/router/UserInteraction.h"
#include "desktop/service/WebSocketService.h"

namespace pellora
{
namespace
{
QPixmap RenderSvg(const char* resource, QSize size)
{
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer{QString::fromLatin1(resource)};
    QPainter painter(&pixmap);
    renderer.render(&painter);
    return pixmap;
}

// Renders the drawing anew for each size, so that Qt can pick a sharp picture instead of scaling
// one.
QIcon WindowIcon()
{
    QIcon icon;
    for (const int size : ui::kWindowIconSizes) {
        icon.addPixmap(RenderSvg(ui::kWindowIcon, {size, size}));
    }
    return icon;
}

// The largest font size at which the text still fits the label.
void FitFontToLabel(QLabel& label)
{
    QFont font = label.font();
    // Goes down point by point, so the first size that fits is the largest; when none fits, the
    // last one tried stays in use.
    for (int size = ui::kAboutMaxPointSize; size > ui::kAboutMinPointSize; --size) {
        font.setPointSize(size);
        // Wrapping holds the width to the label except for a single word wider than it, so the
        // width is compared as well as the height.
        const QRect needed =
            QFontMetrics(font).boundingRect(label.contentsRect(), Qt::AlignCenter | Qt::TextWordWrap, label.text());
        if (needed.width() <= label.contentsRect().width() && needed.height() <= label.contentsRect().height()) {
            break;
        }
    }
    label.setFont(font);
}

QString ToQString(const std::string& text)
{
    return QString::fromStdString(text);
}
}  // namespace

// The interaction is kept by reference and must outlive the window.
TMainForm::TMainForm(UserInteraction& interaction, std::vector<std::string> arguments, std::uint16_t servicePort)
    : m_interaction(interaction), m_arguments(std::move(arguments)), m_servicePort(servicePort), m_router(interaction)
{
    BuildWindow();
    BuildTrayMenu();
}

// Defined here because the header only forward-declares the listener's class, and unique_ptr needs
// the complete type to delete it.
TMainForm::~TMainForm() = default;

void TMainForm::BuildWindow()
{
    setWindowTitle(QString::fromLatin1(ui::kApplicationTitle));
    setWindowIcon(WindowIcon());
    // A fixed dialog-like frame with only the close button, above every window.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    setFixedSize(ui::kMainFormClientSize);
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, Qt::white);
    setPalette(background);

    auto* image = new ClickableLabel(this);
    image->setGeometry(ui::kImage1Geometry);
    image->setPixmap(RenderSvg(ui::kAboutPicture, ui::kImage1Geometry.size()));
    image->setAttribute(Qt::WA_TranslucentBackground);
    connect(image, &ClickableLabel::clicked, this, &TMainForm::Image1Click);
    Image1 = image;

    // Created after the picture and therefore stacked above it; the white fill hides whatever lies
    // beneath. It stays hidden until AboutClick has set its text and font.
    auto* about = new ClickableLabel(this);
    about->setGeometry(ui::kAboutLabelGeometry);
    about->setAlignment(Qt::AlignCenter);
    about->setWordWrap(true);
    about->setAutoFillBackground(true);
    about->setPalette(background);
    about->setText(QStringLiteral("About"));
    about->hide();
    connect(about, &ClickableLabel::clicked, this, &TMainForm::Image1Click);
    lblAbout = about;
}

void TMainForm::BuildTrayMenu()
{
    // The window is the parent of the menu and the icon, and the menu of its actions, so Qt
    // deletes them all; the raw pointers own nothing.
    PopupMenu1 = new QMenu(this);

    srvStatusMenu = PopupMenu1->addAction(QStringLiteral("Waiting port to be ready..."));
    srvStatusMenu->setEnabled(false);

    MenuItem2 = PopupMenu1->addSeparator();

    About = PopupMenu1->addAction(QStringLiteral("About"));
    connect(About, &QAction::triggered, this, &TMainForm::AboutClick);

    ReconfigCertsItem = PopupMenu1->addAction(QStringLiteral("Reconfigure SSL Certificates..."));
    connect(ReconfigCertsItem, &QAction::triggered, this, &TMainForm::ReconfigCertsItemClick);

    MenuItem1 = PopupMenu1->addSeparator();

    AutoRestartItem = PopupMenu1->addAction(QStringLiteral("AutoStart"));
    AutoRestartItem->setCheckable(true);
    AutoRestartItem->setChecked(true);
    // Connected to triggered, not toggled: only the user's choice emits it, so the setChecked
    // calls in SetUpTray and in the handler itself do not run the handler again.
    connect(AutoRestartItem, &QAction::triggered, this, &TMainForm::AutoRestartItemClick);

    ExitItem = PopupMenu1->addAction(QStringLiteral("Quit"));
    connect(ExitItem, &QAction::triggered, this, &TMainForm::ExitItemClick);

    TrayIcon1 = new QSystemTrayIcon(this);
    TrayIcon1->setIcon(QIcon(RenderSvg(ui::kTrayIcon, {ui::kTrayIconSize, ui::kTrayIconSize})));
    TrayIcon1->setToolTip(QString::fromLatin1(ui::kApplicationTitle));
    TrayIcon1->setContextMenu(PopupMenu1);
}

void TMainForm::FormCreate()
{
    try {
        // The verbs come before the settings are loaded, so a settings file that cannot be read
        // does not keep them from working. With both verbs given, only the version is printed.
        if (HasVersionVerb(m_arguments)) {
            std::cout << GetProgramVersion() << std::endl;
            RequestTermination();
            return;
        }
        if (HasReinstallCertificatesVerb(m_arguments)) {
            InstallBrowserTrust();
            RequestTermination();
            return;
        }
        // The order matters: SetUpTray reads m_settings, which is empty before this line.
        m_settings.emplace(SettingsStore::LoadSettings(GetSettingsDirectory()));
        SetUpTray();
        StartService();
    } catch (const std::exception& error) {
        m_interaction.ShowMessage(QString::fromLatin1(ui::kApplicationTitle), QString::fromUtf8(error.what()),
                                  MessageIcon::None);
        RequestTermination();
    }
}

void TMainForm::SetUpTray()
{
    AutoRestartItem->setChecked(
        m_settings->GetSettingBoolean(constants::kAutoRestartKey, constants::kAutoRestartDefault));
    TrayIcon1->show();
}

void TMainForm::StartService()
{
    // The handlers and the SSL options are all assigned before Start, so the service has them from
    // its first connection on.
    m_listener = std::make_unique<THTTPSServerListeningThread>(m_servicePort);
    // The vault holds the authority first and the server second; the service
    // serves with the server certificate alone.
    CertificateStore store = OpenCertificateVault();
    store.Remove(0);

    // The handlers capture this and use m_router. The listener is declared after the router, so it
    // is destroyed first and the router outlasts it.
    m_listener->OnBinaryMessage = [this](std::string_view bytes, const std::string& origin) {
        m_router.JobMessageReceived(bytes, origin);
    };
    // Unlike a binary message, a text request has a result, which goes back to the listener.
    m_listener->OnTextMessage = [this](std::string_view text, const std::string& origin) {
        return m_router.TextRequestReceived(text, origin);
    };
    m_listener->SSLMode = true;
    m_listener->CertStorage = std::move(store);
    m_listener->AuthBasic = false;
    m_listener->AuthDigest = false;
    m_listener->OnStatus = [this](std::uint8_t status) {
        ServerStatusChanged(status);
    };
    m_listener->Start();
}

void TMainForm::RequestTermination()
{
    // Queued, so that it also works before the event loop runs: the loop makes
    // one pass and ends with status 0.
    QMetaObject::invokeMethod(
        qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

// Status 0 is waiting and 1 is running; another value leaves the item as it was.
void TMainForm::ServerStatusChanged(std::uint8_t status)
{
    const QString port = QString::number(constants::kServerPort);
    if (status == 0) {
        srvStatusMenu->setText(QStringLiteral("Waiting for port %1 to be ready...").arg(port));
    } else if (status == 1) {
        srvStatusMenu->setText(QStringLiteral("WebSocket server running on %1").arg(port));
        // Checkable only from now on, so the waiting caption shows no empty box.
        srvStatusMenu->setCheckable(true);
        srvStatusMenu->setChecked(true);
    }
}

void TMainForm::AboutClick()
{
    const int year = QDate::currentDate().year();
    lblAbout->setText(QStringLiteral("Version: %1 \r\n\r\n© %2 Pellora. All rights reserved.")
                          .arg(ToQString(GetProgramVersion()))
                          .arg(year));
    // Must come after setText, since it measures the label's current text.
    FitFontToLabel(*lblAbout);
    lblAbout->show();

    // Centres on the area that panels leave free: with 1920x1040 available from 0,0, a 400x300
    // window goes to 760,370. Without a screen the window keeps its position.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = geometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    show();
    raise();
    activateWindow();
}

void TMainForm::ReconfigCertsItemClick()
{
    try {
        // Runs on the calling thread, so the menu and the window do not respond until it returns.
        InstallBrowserTrust();
    } catch (const std::exception& error) {
        m_interaction.ShowMessage(QString::fromLatin1(ui::kErrorTitle),
                                  QString::fromLatin1(router::kCertificatesFailed) + QString::fromUtf8(error.what()),
                                  MessageIcon::Error);
        return;
    }
    m_interaction.ShowMessage(QString::fromLatin1(ui::kApplicationTitle),
                              QString::fromLatin1(router::kCertificatesInstalled), MessageIcon::Information);
}

void TMainForm::AutoRestartItemClick()
{
    // The stored value decides, not the check mark. With true stored, a click clears the mark, the
    // next call sets it again, false is saved, and only then is the mark cleared for good. If
    // saving fails, the mark still matches the stored value.
    const bool current = m_settings->GetSettingBoolean(constants::kAutoRestartKey, constants::kAutoRestartDefault);
    // Qt has already toggled the check mark; it may show the new state only once
    // the file holds it.
    AutoRestartItem->setChecked(current);
    try {
        m_settings->SetSettingBoolean(constants::kAutoRestartKey, !current);
    } catch (const std::exception& error) {
        m_interaction.ShowMessage(QString::fromLatin1(ui::kApplicationTitle), QString::fromUtf8(error.what()),
                                  MessageIcon::Error);
        return;
    }
    AutoRestartItem->setChecked(!current);
}

void TMainForm::ExitItemClick()
{
    // Stays true when there is no service or when Stop throws, so both cases take the ordinary
    // exit below.
    bool stopped = true;
    if (m_listener) {
        try {
            stopped = m_listener->Stop();
        } catch (...) {
            // Quit ends the program whatever stopping the service met.
        }
    }
    if (!stopped) {
        // Quit was chosen while a handler waits in a modal dialog, so the
        // session behind it cannot end before that handler returns. Returning
        // into it would go on printing after the user quit: end at once.
        std::cout.flush();
        // _Exit runs no destructors and is not sure to flush streams, hence the flush before it.
        std::_Exit(constants::kQuitExitStatus);
    }
    QCoreApplication::exit(constants::kQuitExitStatus);
}

void TMainForm::Image1Click()
{
    hide();
}

// Receives presses beside the two labels, so that a click on the bare background hides the window
// too.
void TMainForm::mousePressEvent(QMouseEvent* /*event*/)
{
    hide();
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    // Closing only hides the window; the program goes on in the tray.
    event->ignore();
    hide();
}
}  // namespace pellora
