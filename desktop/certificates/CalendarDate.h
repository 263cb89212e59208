#pragma once

#include <chrono>
#include <ctime>

namespace pellora
{
// A day of the local calendar. The certificate code takes "today" as a value
// so that a certificate can be made for any day, not only the current one.
using CalendarDate = std::chrono::year_month_day;

// Today's date in the local time zone.
CalendarDate LocalToday();

// The date at 00:00:00, taken as it stands with no time-zone conversion: the
// certificates carry local calendar dates with the UTC marker.
std::time_t MidnightAsUtc(CalendarDate date);
}  // namespace pellora
