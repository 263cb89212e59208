#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_set>

namespace pellora
{
// The connections whose site the user answered Block for: their later jobs
// are refused without asking again. A new connection of the same site is
// asked again. Only user clicks add to it, yet it is bounded all the same:
// beyond kCapacity the oldest connection is forgotten (and asked again).
// Any thread: every session asks it for its own connection.
class BlockedConnections
{
public:
    static constexpr std::size_t kCapacity = 1024;

    void Add(std::uint64_t connection);
    [[nodiscard]] bool Contains(std::uint64_t connection) const;

private:
    mutable std::mutex m_mutex;
    std::deque<std::uint64_t> m_order;  // oldest first
    std::unordered_set<std::uint64_t> m_connections;
};
}  // namespace pellora
