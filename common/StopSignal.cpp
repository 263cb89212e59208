/*
 * Carries a stop request to other threads: a flag under the mutex holds the state, while a
 * condition variable wakes sleepers and an eventfd wakes pollers.
 */
#include "common/StopSignal.h"

#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace pellora
{
namespace
{
void Signal(const FileDescriptor& handle)
{
    if (!handle.IsValid()) {
        return;
    }
    const std::uint64_t one = 1;
    // Non-blocking: a full counter (never reached with one write) would only
    // mean it is readable already.
    [[maybe_unused]] const ssize_t written = ::write(handle.Get(), &one, sizeof one);
}
}  // namespace

void StopSignal::Request()
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_requested) {
            m_requested = true;
            Signal(m_handle);
        }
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
    // The predicate returns at once for an earlier request and sleeps on after a spurious wake-up.
    return m_changed.wait_for(lock, duration, [this] { return m_requested; });
}

int StopSignal::PollHandle() const
{
    std::lock_guard lock(m_mutex);
    if (!m_handleTried) {
        m_handleTried = true;
        m_handle.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        // A request made before the descriptor existed had nothing to signal, so it is passed on
        // here; the mutex keeps Request() from slipping in between.
        if (m_requested) {
            Signal(m_handle);
        }
    }
    return m_handle.Get();
}
}  // namespace pellora
