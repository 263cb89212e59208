#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "desktop/service/ClientProcess.h"

// The name a log line and the user's notice give the program at the other end
// of a connection. Any thread: plain functions without state.
namespace pellora
{
// For a program that could not be found.
inline constexpr std::string_view kUnknownProgram = "An unknown program";
// A command name is shown up to this length.
inline constexpr std::size_t kMaxShownCommandLength = 64;

// A known browser's name with how it was installed ("Firefox (snap)"), read
// from its Flatpak application or, outside a sandbox, its executable's path;
// for any other program its command name as ShownCommand gives it.
[[nodiscard]] std::string BrowserName(const ClientProcess& process);

// A command name safe to show in a log line and a notification, which must
// never carry control characters or markup: printable ASCII except < > &, any
// other byte as '?', at most kMaxShownCommandLength characters, without
// blanks around it; kUnknownProgram when nothing is left.
[[nodiscard]] std::string ShownCommand(std::string_view command);
}  // namespace pellora
