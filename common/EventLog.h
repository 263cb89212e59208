#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace pellora
{
// One line on standard error for each refusal or drop, so that a user unit's
// journal shows what a page tried and why it was not done:
//   2026-12-17T17:40:00Z https://shop.example refused a network job: port 6379 ...
// `who` is the site key (or the peer when there is none yet), `what` the action,
// `why` the reason. The texts are escaped as EscapeLogText does (a page's
// control characters, bidirectional controls and invalid UTF-8 become
// backslash escapes), so one event is always one line. Any thread: each line
// is one write.
void LogEvent(std::string_view who, std::string_view what, std::string_view why);

// LogEvent for what a page may send thousands of times a second (messages
// dropped as junk): at most one line a second for each `who`. Drops held back
// are counted, and the next line written for that `who` ends with
// "… 1,234 more dropped". A count still held back when the page stops is not
// written (no timer waits for it). Any thread.
void LogDropped(std::string_view who, std::string_view what, std::string_view why);

// The present time in UTC as logs write it: 2026-12-17T17:40:00Z.
[[nodiscard]] std::string UtcTimestamp();

// The line LogEvent writes, without the time and the newline (for tests).
[[nodiscard]] std::string EventLine(std::string_view who, std::string_view what, std::string_view why);

// The count as people read it: 1234567 as "1,234,567".
[[nodiscard]] std::string WithThousandsSeparators(std::uint64_t count);

// The rate limit behind LogDropped, with a clock of its own for tests. It
// remembers at most maxSites `who`s (the first kMaxWhoBytes bytes of each):
// when a new one comes and the table is full, the one whose last line is
// oldest is forgotten, with a count it still held back. Any thread.
class DropLineLimit
{
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::chrono::seconds kInterval{1};
    static constexpr std::size_t kMaxSites = 4096;
    static constexpr std::size_t kMaxWhoBytes = 256;

    explicit DropLineLimit(Clock clock = {}, std::size_t maxSites = kMaxSites);

    // The line to write for this drop (EventLine, and the count held back
    // since that `who`'s last line when there is one), or nothing when the
    // drop is held back.
    [[nodiscard]] std::optional<std::string> Admit(std::string_view who, std::string_view what, std::string_view why);

    // How many `who`s it remembers now.
    [[nodiscard]] std::size_t SiteCount() const;

private:
    // The sites by the time of their last line, oldest first; each names a
    // key of m_sites, which the map keeps in place.
    using ByAge = std::list<const std::string*>;
    struct Site
    {
        std::chrono::steady_clock::time_point LastLine;
        std::uint64_t HeldBack = 0;
        ByAge::iterator Age;
    };

    void ForgetOldSites(std::chrono::steady_clock::time_point now);

    const Clock m_clock;
    const std::size_t m_maxSites;
    mutable std::mutex m_mutex;
    std::map<std::string, Site, std::less<>> m_sites;
    ByAge m_byAge;
};
}  // namespace pellora
