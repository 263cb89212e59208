#include "desktop/service/PortWait.h"

#include "common/ChildProcess.h"

namespace pellora
{
void WaitForFreePort(std::uint16_t port, const StopSignal& stop, const std::string& netstatPath)
{
    const std::string needle = ":" + std::to_string(port);
    for (;;) {
        // Any mention counts: a listener, either end of a connection, and a
        // connection still closing or waiting to time out all keep the port busy.
        const CommandResult netstat = RunCommand(netstatPath, {"-an"});
        stop.WaitFor(constants::kPortPollPause);
        if (netstat.Output.find(needle) == std::string::npos) {
            return;
        }
        if (stop.IsRequested()) {
            return;
        }
    }
}
}  // namespace pellora
