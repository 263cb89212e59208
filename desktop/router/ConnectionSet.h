#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_set>

namespace pellora
{
// Connections (the service's session numbers) that something is remembered
// of for as long as they last: the user answered Block, say, and the
// connection's later jobs are refused without asking again; a new connection
// of the same site is asked again. Bounded all the same: beyond kCapacity the
// oldest connection is forgotten. Any thread: every session asks it for its
// own connection.
class ConnectionSet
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
