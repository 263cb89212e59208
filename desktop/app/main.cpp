// Entry point of the tray program.
#include <QApplication>
#include <string>
#include <vector>

#include "desktop/app/CommandLine.h"
#include "desktop/app/Program.h"
#include "desktop/app/QtUserInteraction.h"
#include "desktop/app/ResourceLimits.h"
#include "desktop/router/UserInteraction.h"

int main(int argc, char* argv[])
{
    std::vector<std::string> arguments(argv + 1, argv + argc);
    // The version verb only prints, and the certificate verb runs from
    // installers and terminals: both must work without a display too.
    if (pellora::HasVersionVerb(arguments) ||
        (pellora::HasReinstallCertificatesVerb(arguments) && qEnvironmentVariableIsEmpty("DISPLAY") &&
         qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }

    // Room for as many browser sessions as the system allows.
    pellora::RaiseOpenFileLimit();

    QApplication application(argc, argv);
    // No display name: on X11 Qt would append it to every other window title
    // ("Pellora - Error — Pellora").
    QApplication::setApplicationName(QString::fromLatin1(pellora::ui::kApplicationTitle));
    // The main window stays hidden; closing the About window must not end the program.
    QApplication::setQuitOnLastWindowClosed(false);

    pellora::QtUserInteraction interaction;
    pellora::Program program(interaction, std::move(arguments));
    program.Start();
    return QApplication::exec();
}
