/*
 * Keeps a hash set for lookups and a queue for eviction order, changed together under one mutex.
 */
#include "desktop/router/ConnectionSet.h"

namespace pellora
{
void ConnectionSet::Add(std::uint64_t connection)
{
    std::lock_guard lock(m_mutex);
    // A repeat keeps its old place, so the queue holds each number once.
    if (!m_connections.insert(connection).second) {
        return;
    }
    m_order.push_back(connection);
    // Adding a 1025th number forgets the first.
    if (m_order.size() > kCapacity) {
        m_connections.erase(m_order.front());
        m_order.pop_front();
    }
}

bool ConnectionSet::Contains(std::uint64_t connection) const
{
    std::lock_guard lock(m_mutex);
    return m_connections.contains(connection);
}
}  // namespace pellora
