#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace pellora
{
// How many sessions each origin has open, so that one site cannot take all
// of them. Any thread.
class SiteSessionCount
{
public:
    explicit SiteSessionCount(std::size_t maxPerSite) : m_maxPerSite(maxPerSite) {}

    // Counts one more session of the origin; false (counting nothing) when it
    // has the most it may have already.
    [[nodiscard]] bool TryAdd(const std::string& origin);
    void Remove(const std::string& origin);

    [[nodiscard]] std::size_t MaxPerSite() const noexcept { return m_maxPerSite; }

private:
    const std::size_t m_maxPerSite;
    std::mutex m_mutex;
    std::map<std::string, std::size_t, std::less<>> m_open;
};
}  // namespace pellora
