#include "daemon/DaemonApplication.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/Error.h"
#include "daemon/Background.h"
#include "daemon/CommandLine.h"
#include "daemon/DaemonConstants.h"
#include "daemon/MainThreadQueue.h"
#include "daemon/ShutdownSignals.h"
#include "daemon/SystemdUserUnit.h"
#include "daemon/Watchdog.h"

namespace pellora
{
namespace
{
// Someone at a terminal either types at it or reads from it; a service
// manager gives neither (standard input /dev/null, output to a journal).
bool HasConsole()
{
    return isatty(STDIN_FILENO) != 0 || isatty(STDOUT_FILENO) != 0;
}

std::filesystem::path OwnExecutable()
{
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        throw Error("Cannot find this program's own path: " + error.message());
    }
    return path;
}

// Waits for the next event without a time-out; true when a shutdown signal came.
bool WaitForEvent(ShutdownSignals& signals, MainThreadQueue& mainThread)
{
    pollfd events[2] = {{signals.Fd(), POLLIN, 0}, {mainThread.WakeFd(), POLLIN, 0}};
    if (poll(events, 2, -1) < 0) {
        if (errno == EINTR) {
            return false;
        }
        throw Error(std::string("Cannot wait for events: ") + std::strerror(errno));
    }
    if ((events[0].revents & POLLIN) != 0 && signals.ReadSignal() != 0) {
        return true;
    }
    if ((events[1].revents & POLLIN) != 0) {
        mainThread.RunPending();
    }
    return false;
}
}  // namespace

int DaemonApplication::Run(int argc, char** argv)
{
    const std::string program = argc > 0 && argv[0] != nullptr ? argv[0] : "";
    const DaemonCommandLine commandLine = ParseDaemonCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    try {
        if (!commandLine.Unknown.empty()) {
            std::cerr << "Unknown argument \"" << commandLine.Unknown.front() << "\", use '" << program
                      << " -h' for usage.\n";
            return 1;
        }
        switch (commandLine.Command) {
        case DaemonCommand::Help:
            std::cout << DaemonUsageText(program) << std::flush;
            return 0;
        case DaemonCommand::None:
            if (HasConsole()) {
                std::cout << DaemonUsageText(program) << std::flush;
                return 0;
            }
            std::cerr << NoCommandMessage(program) << "\n";
            return 1;
        case DaemonCommand::Install:
            return Install(true);
        case DaemonCommand::Uninstall:
            return Install(false);
        case DaemonCommand::Run:
            return RunWatchdog(commandLine.Background);
        }
    } catch (const std::exception& error) {
        std::cerr << daemon::kApplicationTitle << ": " << error.what() << "\n";
    }
    return 1;
}

int DaemonApplication::Install(bool install)
{
    const SystemdUserUnit unit(std::string(daemon::kUnitName), std::string(daemon::kUnitDescription), OwnExecutable());
    if (install) {
        unit.Install(std::cout, std::cerr);
    } else {
        unit.Uninstall(std::cout, std::cerr);
    }
    return 0;
}

int DaemonApplication::RunWatchdog(bool background)
{
    if (background) {
        DetachIntoBackground();
    }
    // Before the watchdog starts a thread, so that every thread leaves these
    // signals to the main thread.
    ShutdownSignals signals;
    MainThreadQueue mainThread;
    // Declared after the queue, so it goes first (its thread ends, a still
    // running desktop program with it), then the queue it may have posted to.
    Watchdog watchdog(mainThread, std::filesystem::path(daemon::kDesktopProgramPath));
    watchdog.Start();

    while (!WaitForEvent(signals, mainThread)) {
    }
    try {
        watchdog.ShutDown();
    } catch (const std::exception& error) {
        std::cerr << daemon::kApplicationTitle << ": " << error.what() << "\n";
    }
    return 0;
}
}  // namespace pellora
