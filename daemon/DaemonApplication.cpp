#include "daemon/DaemonApplication.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "common/Error.h"
#include "daemon/Background.h"
#include "daemon/CommandLine.h"
#include "daemon/ShutdownSignals.h"
#include "daemon/SystemdUserUnit.h"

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

DaemonApplication::DaemonApplication(std::string title, MapperFactory mapperFactory)
    : m_title(std::move(title)), m_mapperFactory(std::move(mapperFactory))
{
}

void DaemonApplication::RegisterDaemonClass(const std::string& className, DaemonFactory factory)
{
    m_classes[className] = std::move(factory);
}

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
            return RunDaemons(commandLine.Background);
        }
    } catch (const std::exception& error) {
        std::cerr << m_title << ": " << error.what() << "\n";
    }
    return 1;
}

int DaemonApplication::Install(bool install)
{
    const std::filesystem::path executable = OwnExecutable();
    const std::unique_ptr<DaemonMapper> mapper = m_mapperFactory();
    for (const DaemonDefinition& definition : mapper->Definitions()) {
        const SystemdUserUnit unit(definition.Name, definition.DisplayName, executable);
        if (install) {
            unit.Install(std::cout, std::cerr);
        } else {
            unit.Uninstall(std::cout, std::cerr);
        }
    }
    return 0;
}

int DaemonApplication::RunDaemons(bool background)
{
    if (background) {
        DetachIntoBackground();
    }
    // Before any daemon starts a thread, so that every thread leaves these
    // signals to the main thread.
    ShutdownSignals signals;
    MainThreadQueue mainThread;
    const std::unique_ptr<DaemonMapper> mapper = m_mapperFactory();

    std::vector<std::unique_ptr<TDaemon>> daemons;
    for (const DaemonDefinition& definition : mapper->Definitions()) {
        const auto factory = m_classes.find(definition.DaemonClassName);
        if (factory == m_classes.end()) {
            throw Error("The daemon class \"" + definition.DaemonClassName + "\" of \"" + definition.Name +
                        "\" is not registered");
        }
        std::unique_ptr<TDaemon> daemon = factory->second(mainThread);
        if (!daemon->Start()) {
            throw Error("The daemon \"" + definition.Name + "\" failed to start");
        }
        daemons.push_back(std::move(daemon));
    }

    while (!WaitForEvent(signals, mainThread)) {
    }
    for (const auto& daemon : daemons) {
        try {
            daemon->ShutDown();
        } catch (const std::exception& error) {
            std::cerr << m_title << ": " << error.what() << "\n";
        }
    }
    // The daemons go first (their threads end, a still running desktop program
    // with them), then the queue their threads may still have posted to.
    daemons.clear();
    return 0;
}
}  // namespace pellora
