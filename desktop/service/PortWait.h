#pragma once

#include <cstdint>
#include <string>

#include "common/Constants.h"
#include "common/StopSignal.h"

namespace pellora
{
// Polls netstat once a second until no line mentions ":" + port (a listener
// or a connection in any state), or until the stop is requested.
void WaitForFreePort(std::uint16_t port, const StopSignal& stop,
                     const std::string& netstatPath = std::string(constants::kNetstatPath));
}  // namespace pellora
