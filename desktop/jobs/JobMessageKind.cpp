/*
 * Tells the message kind by its magic; the two differ in their fourth byte, so the order of the
 * tests does not matter.
 */
#include "desktop/jobs/JobMessageKind.h"

#include "desktop/jobs/JobConstants.h"

namespace pellora
{
JobMessageKind GetJobMessageKind(std::string_view bytes)
{
    if (bytes.starts_with(jobs::kJobMagic)) {
        return JobMessageKind::Job;
    }
    if (bytes.starts_with(jobs::kGroupMagic)) {
        return JobMessageKind::JobGroup;
    }
    return JobMessageKind::None;
}
}  // namespace pellora
