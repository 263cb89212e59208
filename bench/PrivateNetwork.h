#pragma once

#include <string>

namespace pellora::bench
{
// Moves this process (before it starts any thread) into a network namespace of
// its own with only the loopback interface, up: the program's fixed port is
// then free whatever runs on the machine, and no traffic can leave. Needs root
// or unprivileged user namespaces. Returns an empty text on success, else why
// it could not.
std::string EnterPrivateNetwork();
}  // namespace pellora::bench
