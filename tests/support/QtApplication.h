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
    static QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    return application;
}
}  // namespace pellora::test
