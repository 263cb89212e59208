#include "desktop/service/BrowserNoticeLimit.h"

#include <algorithm>

namespace pellora
{
bool BrowserNoticeLimit::Admit(const std::string& browser, std::chrono::steady_clock::time_point now)
{
    const std::lock_guard lock(m_mutex);
    const auto known =
        std::find_if(m_told.begin(), m_told.end(), [&](const Told& told) { return told.Browser == browser; });
    if (known != m_told.end()) {
        // Also a time a little before the last one, which a thread that read
        // the clock first may bring after another.
        if (now - known->At < kInterval) {
            return false;
        }
        known->At = now;
        return true;
    }
    if (m_told.size() >= kMaxBrowsers) {
        m_told.erase(std::min_element(m_told.begin(), m_told.end(),
                                      [](const Told& left, const Told& right) { return left.At < right.At; }));
    }
    m_told.push_back({browser, now});
    return true;
}
}  // namespace pellora
