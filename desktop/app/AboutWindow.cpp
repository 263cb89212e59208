/*
 * Builds a fixed-size About window once and reuses it for every opening. The constructor lays a
 * text label over the artwork and keeps it hidden; Open fills in the text, fits its font, centres
 * the window and brings it forward. Clicks on either label, clicks on the bare window and the
 * close button all end in hide, so the widgets last until the window itself is destroyed.
 */
#include "desktop/app/AboutWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDate>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QPalette>
#include <QScreen>

#include "desktop/app/ClickableLabel.h"
#include "desktop/app/SvgPixmap.h"
#include "desktop/router/ProgramVersion.h"
#include "desktop/router/UserInteraction.h"

namespace pellora
{
namespace
{
constexpr QSize kWindowSize{436, 177};
constexpr QRect kArtworkGeometry{16, 24, 400, 130};
constexpr QRect kAboutTextGeometry{168, 88, 249, 74};
constexpr int kWindowIconSizes[] = {16, 32, 48, 128};
// Largest and smallest point sizes tried when fitting the About text to its label.
constexpr int kAboutMaxPointSize = 28;
constexpr int kAboutMinPointSize = 6;

constexpr const char* kAboutPicture = ":/pellora/about.svg";
constexpr const char* kWindowIcon = ":/pellora/icon.svg";

QIcon WindowIcon()
{
    QIcon icon;
    for (const int size : kWindowIconSizes) {
        // Rendered separately at each size, so that small icons are drawn from the vector picture
        // rather than scaled down from a large one.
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
        // Word wrap keeps the lines within the label's width, but one long word can still exceed
        // it, so width is checked as well as height.
        const QRect needed =
            QFontMetrics(font).boundingRect(label.contentsRect(), Qt::AlignCenter | Qt::TextWordWrap, label.text());
        if (needed.width() <= label.contentsRect().width() && needed.height() <= label.contentsRect().height()) {
            break;
        }
    }
    label.setFont(font);
}
}  // namespace

AboutWindow::AboutWindow(QWidget* parent) : QWidget(parent)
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
    connect(artwork, &ClickableLabel::clicked, this, &AboutWindow::hide);
    m_artwork = artwork;

    // Created after the artwork, so it is stacked above it where the two rectangles overlap. Its
    // white fill keeps the picture from showing through the letters.
    auto* aboutText = new ClickableLabel(this);
    aboutText->setGeometry(kAboutTextGeometry);
    aboutText->setAlignment(Qt::AlignCenter);
    aboutText->setWordWrap(true);
    aboutText->setAutoFillBackground(true);
    aboutText->setPalette(background);
    aboutText->setText(QStringLiteral("About"));
    aboutText->hide();
    connect(aboutText, &ClickableLabel::clicked, this, &AboutWindow::hide);
    m_aboutText = aboutText;
}

void AboutWindow::Open()
{
    // Read at each opening, so a program that runs past New Year shows the new year.
    const int year = QDate::currentDate().year();
    m_aboutText->setText(QStringLiteral("Version: %1 \r\n\r\n© %2 Pellora. All rights reserved.")
                             .arg(QString::fromStdString(GetProgramVersion()))
                             .arg(year));
    // Needs the final text, since the size is measured from what the label holds.
    FitFontToLabel(*m_aboutText);
    m_aboutText->show();

    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = geometry();
        // The available area leaves out panels and docks. An area of 1920 by 1040 at the origin
        // puts the top left corner at (742, 431).
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    show();
    raise();
    activateWindow();
}

// Receives presses beside the labels; a ClickableLabel accepts its own press and hides the window
// through clicked.
void AboutWindow::mousePressEvent(QMouseEvent* /*event*/)
{
    hide();
}

void AboutWindow::closeEvent(QCloseEvent* event)
{
    // Closing only hides the window; the program goes on in the tray.
    event->ignore();
    hide();
}
}  // namespace pellora
