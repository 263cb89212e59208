#pragma once

#include "common/StopSignal.h"
#include "desktop/jobs/JobError.h"
#include "desktop/printing/PrintingConstants.h"

namespace pellora
{
// A job ended unprinted because the program is closing: its stop was requested
// before or while it printed. Not the job's fault nor the printer's.
class JobCancelled : public JobError
{
public:
    JobCancelled() : JobError(FailureReason::Quit, printing::kProgramClosed) {}
};

// Throws JobCancelled once the stop is requested.
inline void ThrowIfStopped(const StopSignal& stop)
{
    if (stop.IsRequested()) {
        throw JobCancelled();
    }
}
}  // namespace pellora
