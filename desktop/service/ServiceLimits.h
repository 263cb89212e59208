#pragma once

#include <chrono>
#include <cstddef>

#include "desktop/service/ServiceConstants.h"

namespace pellora
{
// How much the sessions of one service may take together; the program's
// values unless the app (settings) or a test gives others.
struct ServiceLimits
{
    std::size_t MessageMemoryBytes = service::kDefaultMessageMemoryLimitBytes;
    std::size_t MaxSessions = service::kMaxSessions;
    std::size_t MaxSessionsPerSite = service::kMaxSessionsPerSite;
    std::chrono::milliseconds RequestTime = service::kRequestTimeLimit;
};
}  // namespace pellora
