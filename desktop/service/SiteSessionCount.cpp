/*
 * Tallies open sessions per origin under one mutex, keeping an entry only while its count is above
 * zero.
 */
#include "desktop/service/SiteSessionCount.h"

namespace pellora
{
bool SiteSessionCount::TryAdd(const std::string& origin)
{
    std::lock_guard lock(m_mutex);
    std::size_t& open = m_open[origin];
    if (open >= m_maxPerSite) {
        // Only with a limit of 0: the lookup above just inserted this entry.
        if (open == 0) {
            m_open.erase(origin);
        }
        return false;
    }
    ++open;
    return true;
}

void SiteSessionCount::Remove(const std::string& origin)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_open.find(origin);
    // An unknown origin is ignored, so no count wraps below zero.
    if (found != m_open.end() && --found->second == 0) {
        m_open.erase(found);
    }
}
}  // namespace pellora
