#pragma once

#include <string_view>

// What the watchdog program plra_daemon shows and leaves on the system: the
// program it keeps running, its name in error messages, and the name and
// description of its systemd user unit.
namespace pellora::daemon
{
// The desktop program the watchdog keeps running; it is started without arguments.
inline constexpr std::string_view kDesktopProgramPath = "/usr/bin/plra";

// Put before the messages of failures the program itself reports.
inline constexpr std::string_view kApplicationTitle = "Pellora Daemon";

// The unit "plra_daemon.service" and its description.
inline constexpr std::string_view kUnitName = "plra_daemon";
inline constexpr std::string_view kUnitDescription = "PLRA Daemon";
}  // namespace pellora::daemon
