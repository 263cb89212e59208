#include "common/StopSignal.h"

namespace pellora
{
void StopSignal::Request()
{
    {
        std::lock_guard lock(m_mutex);
        m_requested = true;
    }
    m_changed.notify_all();
}

bool StopSignal::IsRequested() const
{
    std::lock_guard lock(m_mutex);
    return m_requested;
}

bool StopSignal::WaitFor(std::chrono::milliseconds duration) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, duration, [this] { return m_requested; });
}
}  // namespace pellora
