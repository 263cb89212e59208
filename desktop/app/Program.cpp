#include "desktop/app/Program.h"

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
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/Constants.h"
#include "common/EventLog.h"
#include "common/Policy.h"
#include "common/UserAccount.h"
#include "desktop/app/ClickableLabel.h"
#include "desktop/app/CommandLine.h"
#include "desktop/app/RecentJobsWindow.h"
#include "desktop/certificates/BrowserTrust.h"
#include "desktop/certificates/CertificateVault.h"
#include "desktop/router/ProgramVersion.h"
#include "desktop/router/UserInteraction.h"
#include "desktop/service/PeerAccount.h"
#include "desktop/service/ServiceConstants.h"
#include "desktop/service/WebSocketService.h"
#include "desktop/sites/SitePermission.h"
#include "desktop/spool/JobOutcome.h"

namespace pellora
{
namespace
{
constexpr const char* kCertificatesInstalled =
    "The Pellora certificates have been installed. Please restart any open browser window to apply the changes.";
constexpr const char* kCertificatesFailed = "Error while trying to install certificates: ";

// The hidden window, which doubles as the About window.
constexpr QSize kWindowSize{436, 177};
constexpr QRect kArtworkGeometry{16, 24, 400, 130};
constexpr QRect kAboutTextGeometry{168, 88, 249, 74};
constexpr int kTrayIconSize = 16;
constexpr int kWindowIconSizes[] = {16, 32, 48, 128};
// Largest and smallest point sizes tried when fitting the About text to its label.
constexpr int kAboutMaxPointSize = 28;
constexpr int kAboutMinPointSize = 6;

constexpr const char* kAboutPicture = ":/pellora/about.svg";
constexpr const char* kWindowIcon = ":/pellora/icon.svg";
constexpr const char* kTrayIcon = ":/pellora/tray.svg";

QPixmap RenderSvg(const char* resource, QSize size)
{
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer{QString::fromLatin1(resource)};
    QPainter painter(&pixmap);
    renderer.render(&painter);
    return pixmap;
}

QIcon WindowIcon()
{
    QIcon icon;
    for (const int size : kWindowIconSizes) {
        icon.addPixmap(RenderSvg(kWindowIcon, {size, size}));
    }
    return icon;
}

// The largest font size at which the text still fits the label.
void FitFontToLabel(QLabel& label)
{
    QFont font = label.font();
    for (int size = kAboutMaxPointSize; size > kAboutMinPointSize; --size) {
        font.setPointSize(size);
        const QRect needed =
            QFontMetrics(font).boundingRect(label.contentsRect(), Qt::AlignCenter | Qt::TextWordWrap, label.text());
        if (needed.width() <= label.contentsRect().width() && needed.height() <= label.contentsRect().height()) {
            break;
        }
    }
    label.setFont(font);
}
}  // namespace

TrayWindow::TrayWindow(UserInteraction& interaction, std::vector<std::string> arguments, std::uint16_t servicePort)
    : m_interaction(interaction), m_arguments(std::move(arguments)), m_servicePort(servicePort)
{
    BuildWindow();
    BuildTrayMenu();
}

TrayWindow::~TrayWindow()
{
    StopServing();
}

void TrayWindow::BuildWindow()
{
    setWindowTitle(QString::fromLatin1(ui::kApplicationTitle));
    // For the whole program: every window, the site question too, shows it.
    QApplication::setWindowIcon(WindowIcon());
    // A fixed dialog-like frame with only the close button, above every window.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    setFixedSize(kWindowSize);
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, Qt::white);
    setPalette(background);

    auto* artwork = new ClickableLabel(this);
    artwork->setGeometry(kArtworkGeometry);
    artwork->setPixmap(RenderSvg(kAboutPicture, kArtworkGeometry.size()));
    artwork->setAttribute(Qt::WA_TranslucentBackground);
    connect(artwork, &ClickableLabel::clicked, this, &TrayWindow::hide);
    m_artwork = artwork;

    auto* aboutText = new ClickableLabel(this);
    aboutText->setGeometry(kAboutTextGeometry);
    aboutText->setAlignment(Qt::AlignCenter);
    aboutText->setWordWrap(true);
    aboutText->setAutoFillBackground(true);
    aboutText->setPalette(background);
    aboutText->setText(QStringLiteral("About"));
    aboutText->hide();
    connect(aboutText, &ClickableLabel::clicked, this, &TrayWindow::hide);
    m_aboutText = aboutText;
}

void TrayWindow::BuildTrayMenu()
{
    m_trayMenu = new QMenu(this);

    m_statusAction = m_trayMenu->addAction(QStringLiteral("Waiting port to be ready..."));
    m_statusAction->setEnabled(false);

    m_trayMenu->addSeparator();

    m_aboutAction = m_trayMenu->addAction(QStringLiteral("About"));
    connect(m_aboutAction, &QAction::triggered, this, &TrayWindow::ShowAbout);

    m_reconfigureAction = m_trayMenu->addAction(QStringLiteral("Reconfigure SSL Certificates..."));
    connect(m_reconfigureAction, &QAction::triggered, this, &TrayWindow::ReinstallCertificates);

    m_recentJobsAction = m_trayMenu->addAction(QStringLiteral("Recent Jobs..."));
    connect(m_recentJobsAction, &QAction::triggered, this, &TrayWindow::ShowRecentJobs);

    m_trayMenu->addSeparator();

    m_autoStartAction = m_trayMenu->addAction(QStringLiteral("AutoStart"));
    m_autoStartAction->setCheckable(true);
    m_autoStartAction->setChecked(true);
    connect(m_autoStartAction, &QAction::triggered, this, &TrayWindow::ToggleAutoStart);

    m_quitAction = m_trayMenu->addAction(QStringLiteral("Quit"));
    connect(m_quitAction, &QAction::triggered, this, &TrayWindow::Quit);

    m_trayIcon = new QSystemTrayIcon(this);
    m_trayIcon->setIcon(QIcon(RenderSvg(kTrayIcon, {kTrayIconSize, kTrayIconSize})));
    m_trayIcon->setToolTip(QString::fromLatin1(ui::kApplicationTitle));
    m_trayIcon->setContextMenu(m_trayMenu);
}

void TrayWindow::Start()
{
    try {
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
        m_settings.emplace(SettingsStore::LoadSettings(GetSettingsDirectory()));
        m_jobLog = std::make_shared<JobLog>(GetSettingsDirectory());
        m_router = std::make_unique<RequestRouter>(m_interaction, constants::kPolicyDirectory, m_jobLog);
        SetUpTray();
        StartService();
    } catch (const std::exception& error) {
        // The program ends once the user has read why.
        m_interaction.ShowMessage(QString::fromLatin1(ui::kApplicationTitle), QString::fromUtf8(error.what()),
                                  MessageIcon::None, [this] { RequestTermination(); });
    }
}

void TrayWindow::SetUpTray()
{
    m_autoStartAction->setChecked(
        m_settings->GetSettingBoolean(constants::kAutoRestartKey, constants::kAutoRestartDefault));
    m_trayIcon->show();
}

void TrayWindow::StartService()
{
    ServiceHandlers handlers;
    // On the session's thread: its jobs wait for nobody else's, and the main
    // thread only shows what they ask and report.
    handlers.BinaryRequest = [this](std::string_view bytes, const std::string& origin, std::uint64_t session,
                                    std::uint64_t seq) {
        const std::vector<JobOutcome> outcomes = m_router->JobMessageReceived(bytes, origin, session);
        std::vector<std::string> events;
        events.reserve(outcomes.size());
        for (std::size_t member = 0; member < outcomes.size(); ++member) {
            events.push_back(JobEventText(seq, member, outcomes[member]));
        }
        return events;
    };
    // On the session's thread: a page polling the bridge gets its answers
    // while another page's question is open.
    handlers.TextRequest = &RequestRouter::TextRequestReceived;
    handlers.Status = [this](ServiceStatus status) {
        ServerStatusChanged(status == ServiceStatus::Listening ? 1 : 0);
    };
    handlers.IsOriginBlocked = [](std::string_view origin) {
        if (GetSitePermission(origin) != SitePermission::Blocked) {
            return false;
        }
        LogEvent(origin, "refused a connection", "the site is on the block list");
        return true;
    };
    // Only this user's programs; elevated, also the user behind sudo.
    handlers.AllowedAccounts = OwnerAccounts();
    // Missing or not a positive number keeps the service's default.
    if (const int limitMiB = ReadSettingInteger(service::kMessageMemoryLimitKey, 0); limitMiB > 0) {
        handlers.Limits.MessageMemoryBytes = static_cast<std::size_t>(limitMiB) * service::kBytesPerMiB;
    }
    m_listener = std::make_unique<WebSocketService>(std::move(handlers), m_servicePort);
    // The vault holds the authority first and the server second; the service
    // serves with the server certificate alone.
    CertificateStore store = OpenCertificateVault();
    store.Remove(0);
    m_listener->Start(store);
}

void TrayWindow::RequestTermination()
{
    // Queued, so that it also works before the event loop runs: the loop makes
    // one pass and ends with status 0.
    QMetaObject::invokeMethod(
        qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

void TrayWindow::ServerStatusChanged(std::uint8_t status)
{
    const QString port = QString::number(service::kPort);
    if (status == 0) {
        m_statusAction->setText(QStringLiteral("Waiting for port %1 to be ready...").arg(port));
    } else if (status == 1) {
        m_statusAction->setText(QStringLiteral("WebSocket server running on %1").arg(port));
        // Checkable only from now on, so the waiting caption shows no empty box.
        m_statusAction->setCheckable(true);
        m_statusAction->setChecked(true);
    }
}

void TrayWindow::ShowAbout()
{
    const int year = QDate::currentDate().year();
    m_aboutText->setText(QStringLiteral("Version: %1 \r\n\r\n© %2 Pellora. All rights reserved.")
                             .arg(QString::fromStdString(GetProgramVersion()))
                             .arg(year));
    FitFontToLabel(*m_aboutText);
    m_aboutText->show();

    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = geometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    show();
    raise();
    activateWindow();
}

void TrayWindow::ReinstallCertificates()
{
    try {
        InstallBrowserTrust();
    } catch (const std::exception& error) {
        m_interaction.ShowMessage(QString::fromLatin1(ui::kErrorTitle),
                                  QString::fromLatin1(kCertificatesFailed) + QString::fromUtf8(error.what()),
                                  MessageIcon::Error);
        return;
    }
    m_interaction.ShowMessage(QString::fromLatin1(ui::kApplicationTitle), QString::fromLatin1(kCertificatesInstalled),
                              MessageIcon::Information);
}

void TrayWindow::ShowRecentJobs()
{
    if (m_recentJobs == nullptr) {
        // The log the jobs are written to, made at start-up before the menu.
        m_recentJobs = new RecentJobsWindow(m_jobLog, this);
    } else {
        m_recentJobs->Refresh();
    }
    m_recentJobs->show();
    m_recentJobs->raise();
    m_recentJobs->activateWindow();
}

void TrayWindow::ToggleAutoStart()
{
    const bool current = m_settings->GetSettingBoolean(constants::kAutoRestartKey, constants::kAutoRestartDefault);
    // Qt has already toggled the check mark; it may show the new state only once
    // the file holds it.
    m_autoStartAction->setChecked(current);
    try {
        m_settings->SetSettingBoolean(constants::kAutoRestartKey, !current);
    } catch (const std::exception& error) {
        m_interaction.ShowMessage(QString::fromLatin1(ui::kApplicationTitle), QString::fromUtf8(error.what()),
                                  MessageIcon::Error);
        return;
    }
    m_autoStartAction->setChecked(!current);
}

void TrayWindow::Quit()
{
    // Questions end (an open one too) and nothing more is shown; exit leaves
    // every event loop, a question's nested one included. The rest of closing
    // waits for no loop: StopServing, once the window goes.
    m_interaction.Shutdown();
    QCoreApplication::exit(constants::kQuitExitStatus);
}

void TrayWindow::StopServing()
{
    // Within 2 s of Quit whatever the printers do: jobs that have not started
    // and those stopped on the way end as failed, the sessions send those
    // outcomes to their pages, and then every connection closes.
    using namespace std::chrono_literals;
    bool stopped = !m_router || m_router->Stop(1200ms);
    if (m_listener) {
        try {
            stopped = m_listener->Stop(300ms, 700ms) && stopped;
        } catch (...) {
            // Closing goes on whatever stopping the service met.
            stopped = false;
        }
    }
    if (!stopped) {
        // A job or a session still runs (a call that ignored the stop): the
        // objects it uses cannot go, so the program ends here.
        std::cout.flush();
        std::cerr.flush();
        std::_Exit(constants::kQuitExitStatus);
    }
}

void TrayWindow::mousePressEvent(QMouseEvent* /*event*/)
{
    hide();
}

void TrayWindow::closeEvent(QCloseEvent* event)
{
    // Closing only hides the window; the program goes on in the tray.
    event->ignore();
    hide();
}
}  // namespace pellora
