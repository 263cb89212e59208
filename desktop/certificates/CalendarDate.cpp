/*
 * Reads today's date in local time and turns a calendar date into seconds since the epoch.
 */
#include "desktop/certificates/CalendarDate.h"

namespace pellora
{
CalendarDate LocalToday()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm counts years from 1900 and months from 0, so 125 and 0 mean January 2025.
    return CalendarDate{std::chrono::year{local.tm_year + 1900},
                        std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)},
                        std::chrono::day{static_cast<unsigned>(local.tm_mday)}};
}

std::time_t MidnightAsUtc(CalendarDate date)
{
    const std::chrono::sys_seconds midnight{std::chrono::sys_days{date}};
    return static_cast<std::time_t>(midnight.time_since_epoch().count());
}
}  // namespace pellora
