#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace pellora
{
// Lets the service tell of a browser that refused its certificate (a log line
// and the UntrustedBrowser handler) at most once an hour for each browser: the
// browser refuses again for every page and reload, and the user needs to hear
// it once. It remembers at most kMaxBrowsers names; a new name when it is full
// makes it forget the one told longest ago, so that a local program choosing
// many command names cannot make it grow. The time is given by the caller.
// Any thread.
class BrowserNoticeLimit
{
public:
    static constexpr std::chrono::hours kInterval{1};
    static constexpr std::size_t kMaxBrowsers = 64;

    // True when the browser may be told of at `now`, which then counts as the
    // time it was last told of; false within kInterval of that time.
    [[nodiscard]] bool Admit(const std::string& browser, std::chrono::steady_clock::time_point now);

private:
    struct Told
    {
        std::string Browser;
        std::chrono::steady_clock::time_point At;
    };

    std::mutex m_mutex;
    std::vector<Told> m_told;  // a handful of names: looked through in order
};
}  // namespace pellora
