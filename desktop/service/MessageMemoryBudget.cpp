/*
 * Keeps the held bytes in one atomic count, so takes racing on several threads cannot together
 * pass the limit.
 */
#include "desktop/service/MessageMemoryBudget.h"

namespace pellora
{
bool MessageMemoryBudget::TryTake(std::size_t bytes) noexcept
{
    std::size_t held = m_held.load();
    do {
        // Subtracting from the limit avoids the overflow that held + bytes could have.
        if (bytes > m_limit - held) {
            return false;
        }
    } while (!m_held.compare_exchange_weak(held, held + bytes));
    return true;
}

void MessageMemoryBudget::Give(std::size_t bytes) noexcept
{
    m_held.fetch_sub(bytes);
}
}  // namespace pellora
