#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

// Fixed values of the watchdog daemon plra_daemon.
namespace pellora::constants
{
using namespace std::chrono_literals;

// The desktop program the watchdog keeps running; it is started without arguments.
inline constexpr std::string_view kDesktopProgramPath = "/usr/bin/plra";

// The settings directory of the account that runs the watchdog, as the shell
// expands it (so a watchdog running as root reads root's settings).
inline constexpr std::string_view kDaemonSettingsDirectory = "~/.corvessa/plra/";

// Watch loop timing.
inline constexpr auto kCheckerPollPeriod = 1000ms;           // while AutoRestart is true
inline constexpr auto kCheckerAutoRestartOffWait = 10000ms;  // while AutoRestart is false
inline constexpr auto kCheckerErrorWait = 5000ms;            // after a failed cycle
inline constexpr std::size_t kCheckerStackSize = std::size_t{4} * 1024 * 1024;

// Prefix of the failure lines the watchdog writes to standard output.
inline constexpr std::string_view kErrorLinePrefix = "ERROR: ";

// What the program tells the daemon framework.
inline constexpr std::string_view kDaemonApplicationTitle = "Pellora Daemon";
inline constexpr std::string_view kDaemonName = "plra_daemon";
inline constexpr std::string_view kDaemonDisplayName = "PLRA Daemon";
inline constexpr std::string_view kDaemonClassName = "TDaemon1";

// Installing as a systemd user service.
inline constexpr std::string_view kSystemctlPath = "/usr/bin/systemctl";
// The desktop program is a tray application: it needs the user's graphical
// session, so the watchdog starts and stops with that session rather than with
// every login (an ssh login reaches default.target but has no display).
inline constexpr std::string_view kSystemdTarget = "graphical-session.target";
}  // namespace pellora::constants
