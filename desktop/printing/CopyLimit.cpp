#include "desktop/printing/CopyLimit.h"

#include <string>

#include "desktop/jobs/ClientJob.h"
#include "desktop/printing/JobRefused.h"
#include "desktop/printing/PrintingConstants.h"

namespace pellora
{
void CheckCopyLimit(const ClientJob& job)
{
    for (const FileCopiesTuple& entry : job.Copies()) {
        if (entry.CopyCount > printing::kMaxCopies) {
            throw JobRefused(printing::kTooManyCopies + std::to_string(entry.CopyCount) + printing::kTooManyCopiesEnd);
        }
    }
}
}  // namespace pellora
