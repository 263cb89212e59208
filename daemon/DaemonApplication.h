#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "daemon/DaemonBase.h"
#include "daemon/DaemonMapper.h"
#include "daemon/MainThreadQueue.h"

namespace pellora
{
// The daemon program's frame: reads the command line, installs or uninstalls
// the daemons as systemd user services, or runs them: detaches into the
// background on request, creates each daemon from its class name, starts it,
// and on SIGTERM, SIGINT or SIGQUIT shuts it down and ends. Between events the
// main thread sleeps; calls that daemon threads post run on it.
class DaemonApplication
{
public:
    using MapperFactory = std::function<std::unique_ptr<DaemonMapper>()>;
    using DaemonFactory = std::function<std::unique_ptr<TDaemon>(MainThreadQueue& mainThread)>;

    DaemonApplication(std::string title, MapperFactory mapperFactory);

    [[nodiscard]] const std::string& Title() const noexcept { return m_title; }

    // Makes a daemon class known by the name that definitions use.
    void RegisterDaemonClass(const std::string& className, DaemonFactory factory);

    // Runs the command of the command line; returns the exit status.
    int Run(int argc, char** argv);

private:
    int RunDaemons(bool background);
    int Install(bool install);

    std::string m_title;
    MapperFactory m_mapperFactory;
    std::map<std::string, DaemonFactory, std::less<>> m_classes;
};
}  // namespace pellora
