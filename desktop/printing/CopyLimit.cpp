/*
 * Compares a job's copy counts with the limit one by one and throws at the first excess, quoting
 * that count.
 */
#include "desktop/printing/CopyLimit.h"

#include <string>

#include "common/TextFormat.h"

#include "desktop/jobs/ClientJob.h"
#include "desktop/jobs/JobRefused.h"
#include "desktop/printing/PrintingConstants.h"

namespace pellora
{
void CheckCopyLimit(const ClientJob& job)
{
    // Counts are not summed: two files at exactly kMaxCopies both pass, as does an empty list.
    for (const FileCopies& entry : job.Copies()) {
        if (entry.CopyCount > printing::kMaxCopies) {
            throw JobRefused(FailureReason::TooManyCopies,
                             FormatText(printing::kTooManyCopies, {std::to_string(entry.CopyCount)}));
        }
    }
}
}  // namespace pellora
