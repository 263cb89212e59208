#pragma once

#include <atomic>
#include <cstddef>

namespace pellora
{
// The bytes of incoming messages that all sessions of a service may hold at
// once. Each session's message buffer takes its share before it grows and
// gives it all back once its message has been handled, so an idle session
// holds none. Any thread.
class MessageMemoryBudget
{
public:
    explicit MessageMemoryBudget(std::size_t limit) noexcept : m_limit(limit) {}

    // Takes the bytes when they fit under the limit; false (taking nothing)
    // otherwise.
    [[nodiscard]] bool TryTake(std::size_t bytes) noexcept;
    void Give(std::size_t bytes) noexcept;

    [[nodiscard]] std::size_t Limit() const noexcept { return m_limit; }
    [[nodiscard]] std::size_t Held() const noexcept { return m_held.load(); }

private:
    const std::size_t m_limit;
    std::atomic<std::size_t> m_held{0};
};
}  // namespace pellora
