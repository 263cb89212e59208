#include "desktop/service/PortWait.h"

#include <chrono>
#include <string>

#include "common/ChildProcess.h"

namespace pellora
{
namespace
{
using namespace std::chrono_literals;

constexpr auto kPollPause = 1000ms;
}  // namespace

void WaitForFreePort(std::uint16_t port, const StopSignal& stop, const std::filesystem::path& netstatPath)
{
    const std::string needle = ":" + std::to_string(port);
    for (;;) {
        // Any mention counts: a listener, either end of a connection, and a
        // connection still closing or waiting to time out all keep the port busy.
        const CommandResult netstat = RunCommand(netstatPath.string(), {"-an"});
        stop.WaitFor(kPollPause);
        if (netstat.Output.find(needle) == std::string::npos) {
            return;
        }
        if (stop.IsRequested()) {
            return;
        }
    }
}
}  // namespace pellora
