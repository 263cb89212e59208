#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pellora
{
// Where the shell would find the program: the first directory of PATH, in
// order, that holds a regular file of that name this process may execute, as
// that directory, "/" and the name. Nothing when no directory has one.
//
// Empty entries of PATH (and a PATH set to the empty text) are skipped rather
// than read as the current directory: the program may run as root, and the
// directory it was started in may be anyone's. An unset PATH means the
// system's program directories, /usr/bin and /bin, as it does for the shell.
[[nodiscard]] std::optional<std::string> FindOnPath(std::string_view program);
}  // namespace pellora
