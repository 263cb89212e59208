#pragma once

namespace pellora
{
// The watchdog program's frame: reads the command line, installs or
// uninstalls the watchdog as a systemd user service, or runs it: detaches into
// the background on request, starts the Watchdog, and on SIGTERM, SIGINT or
// SIGQUIT shuts it down and ends. Between events the main thread sleeps; calls
// that the watchdog's thread posts run on it.
class DaemonApplication
{
public:
    // Runs the command of the command line; returns the exit status.
    int Run(int argc, char** argv);

private:
    int RunWatchdog(bool background);
    int Install(bool install);
};
}  // namespace pellora
