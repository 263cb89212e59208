#pragma once

#include <cstdint>

namespace pellora
{
// Raises this process's soft limit of open files to its hard limit and
// returns the limit now in force. Every session of the service holds a
// socket, and a desktop session's usual soft limit of 1024 would refuse
// connections long before memory or threads run short. Nothing in the program
// uses select(), which is what that low default protects.
std::uint64_t RaiseOpenFileLimit();
}  // namespace pellora
