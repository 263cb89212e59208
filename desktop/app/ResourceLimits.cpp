/*
 * Adjusts the descriptor limit through POSIX calls, returning 0 when it cannot even be read.
 */
#include "desktop/app/ResourceLimits.h"

#include <sys/resource.h>

namespace pellora
{
std::uint64_t RaiseOpenFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return 0;
    }
    if (limit.rlim_cur != limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        // On refusal, limit keeps the old soft value, which is still in force.
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            limit = raised;
        }
    }
    return limit.rlim_cur;
}
}  // namespace pellora
