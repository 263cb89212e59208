#pragma once

#include <string>
#include <string_view>

namespace pellora
{
// One line on standard error for each refusal or drop, so that a user unit's
// journal shows what a page tried and why it was not done:
//   2026-12-17T17:40:00Z https://shop.example refused a network job: port 6379 ...
// `who` is the site key (or the peer when there is none yet), `what` the action,
// `why` the reason. Control characters from a page are shown as '?', so one
// event is always one line.
void LogEvent(std::string_view who, std::string_view what, std::string_view why);

// The present time in UTC as logs write it: 2026-12-17T17:40:00Z.
[[nodiscard]] std::string UtcTimestamp();

// The line LogEvent writes, without the time and the newline (for tests).
[[nodiscard]] std::string EventLine(std::string_view who, std::string_view what, std::string_view why);
}  // namespace pellora
