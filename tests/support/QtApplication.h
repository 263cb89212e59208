#pragma once

#include <QApplication>

namespace pellora::test
{
// The one QApplication of a test process, made on first use. Tests run with
// QT_QPA_PLATFORM=offscreen, so no screen is needed.
inline QApplication& EnsureApplication()
{
    static int argc = 1;
    static char name[] = "pellora-tests";
    static char* argv[] = {name, nullptr};
    // Never destroyed: at exit Qt's own globals (the input devices that key
    // events create) may already be gone, and destroying the application after
    // them crashes.
    static QApplication* application = new QApplication(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    return *application;
}
}  // namespace pellora::test
