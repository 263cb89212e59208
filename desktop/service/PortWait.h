#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "common/StopSignal.h"

namespace pellora
{
// The program the port wait asks which ports are in use.
inline constexpr std::string_view kNetstatPath = "/bin/netstat";

// Polls netstat once a second until no line mentions ":" + port (a listener
// or a connection in any state), or until the stop is requested. A netstat
// that cannot be run finds the port free.
void WaitForFreePort(std::uint16_t port, const StopSignal& stop,
                     const std::filesystem::path& netstatPath = kNetstatPath);
}  // namespace pellora
