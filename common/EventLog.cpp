/*
 * Writes time-stamped event lines to standard error and thins out repeated drop messages per site.
 * LogEvent always writes, while LogDropped first asks one process-wide limiter, which returns
 * either a finished line or nothing. The limiter keeps its sites in a map and pointers to their
 * keys in a list ordered by last admitted line; both change together under one mutex, and the text
 * is built and written after it is released.
 */
#include "common/EventLog.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <memory>
#include <utility>

#include "common/LogText.h"

namespace pellora
{
namespace
{
void WriteLine(const std::string& text)
{
    const std::string line = UtcTimestamp() + ' ' + text + '\n';
    // One write per line, so lines of several session threads never interleave.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// Made once and never destroyed: a session thread may still drop a message
// while the program exits.
DropLineLimit& SharedDropLineLimit()
{
    static DropLineLimit* const limit = std::make_unique<DropLineLimit>().release();
    return *limit;
}
}  // namespace

std::string EventLine(std::string_view who, std::string_view what, std::string_view why)
{
    std::string line;
    AppendLogText(line, who.empty() ? std::string_view("unknown site") : who);
    line += ' ';
    AppendLogText(line, what);
    if (!why.empty()) {
        line += ": ";
        AppendLogText(line, why);
    }
    return line;
}

std::string UtcTimestamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    std::array<char, 32> text{};
    std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text.data();
}

void LogEvent(std::string_view who, std::string_view what, std::string_view why)
{
    WriteLine(EventLine(who, what, why));
}

void LogDropped(std::string_view who, std::string_view what, std::string_view why)
{
    if (const std::optional<std::string> line = SharedDropLineLimit().Admit(who, what, why)) {
        WriteLine(*line);
    }
}

std::string WithThousandsSeparators(std::uint64_t count)
{
    const std::string digits = std::to_string(count);
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // Counts the digits still to come: 1234567 gets a comma at i = 1 (six left) and i = 4
        // (three left), giving 1,234,567. The check on i keeps 123 from starting with a comma.
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            text += ',';
        }
        text += digits[i];
    }
    return text;
}

DropLineLimit::DropLineLimit(Clock clock, std::size_t maxSites)
    : m_clock(clock ? std::move(clock) : [] { return std::chrono::steady_clock::now(); }),
      m_maxSites(std::max<std::size_t>(maxSites, 1))
{
}

std::optional<std::string> DropLineLimit::Admit(std::string_view who, std::string_view what, std::string_view why)
{
    std::uint64_t heldBack = 0;
    {
        const std::lock_guard lock(m_mutex);
        const std::chrono::steady_clock::time_point now = m_clock();
        ForgetOldSites(now);
        // A page chooses its origin's length; the table's memory stays bounded.
        const std::string_view key = who.substr(0, kMaxWhoBytes);
        if (const auto found = m_sites.find(key); found != m_sites.end()) {
            Site& site = found->second;
            if (now - site.LastLine < kInterval) {
                // LastLine stays as it was, so a steady stream of drops still gets a line once
                // each interval has passed.
                ++site.HeldBack;
                return std::nullopt;
            }
            heldBack = std::exchange(site.HeldBack, 0);
            site.LastLine = now;
            // Moves the list node without invalidating site.Age, keeping the oldest line in front.
            m_byAge.splice(m_byAge.end(), m_byAge, site.Age);
        } else {
            if (m_sites.size() >= m_maxSites) {
                // The oldest site makes room and its held-back count is lost. The limit is at
                // least 1, so a full table has a front entry.
                m_sites.erase(m_sites.find(*m_byAge.front()));
                m_byAge.pop_front();
            }
            const auto added = m_sites.emplace(std::string(key), Site{now, 0, {}}).first;
            // The list points at the key stored in the map, so an entry must leave both together.
            added->second.Age = m_byAge.insert(m_byAge.end(), &added->first);
        }
    }
    std::string line = EventLine(who, what, why);
    // With four drops held back since the last line, this one ends in "4 more dropped"; the
    // current drop is not counted.
    if (heldBack > 0) {
        line += " \u2026 " + WithThousandsSeparators(heldBack) + " more dropped";
    }
    return line;
}

std::size_t DropLineLimit::SiteCount() const
{
    const std::lock_guard lock(m_mutex);
    return m_sites.size();
}

// A site whose last line is a second old and that holds nothing back would
// have its next drop written anyway: forgetting it changes nothing.
void DropLineLimit::ForgetOldSites(std::chrono::steady_clock::time_point now)
{
    while (!m_byAge.empty()) {
        const auto oldest = m_sites.find(*m_byAge.front());
        // Later entries are newer, so a recent one ends the search. A held-back count ends it too,
        // keeping that count for the site's next line.
        if (now - oldest->second.LastLine < kInterval || oldest->second.HeldBack > 0) {
            return;
        }
        m_byAge.pop_front();
        m_sites.erase(oldest);
    }
}
}  // namespace pellora
