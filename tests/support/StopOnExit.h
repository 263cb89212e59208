#pragma once

#include "common/StopSignal.h"

namespace pellora::test
{
// Requests the stop when it goes, so that a failed assertion never leaves
// work running on another thread that the test would then wait for.
struct StopOnExit
{
    StopSignal& Stop;
    ~StopOnExit() { Stop.Request(); }
};
}  // namespace pellora::test
