#include "daemon/MainThreadQueue.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/eventfd.h>
#include <unistd.h>
#include <utility>

#include "common/Error.h"

namespace pellora
{
MainThreadQueue::MainThreadQueue() : m_event(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (!m_event.IsValid()) {
        throw Error(std::string("Cannot create an event descriptor: ") + std::strerror(errno));
    }
}

void MainThreadQueue::Post(std::function<void()> call)
{
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(std::move(call));
    }
    const std::uint64_t one = 1;
    // Only fails when the counter would overflow, and then it is readable anyway.
    [[maybe_unused]] const ssize_t written = write(m_event.Get(), &one, sizeof one);
}

void MainThreadQueue::RunPending()
{
    std::uint64_t count = 0;
    // Clear the wake-up before taking the calls: a call posted after this
    // point signals again, so none is left waiting without a wake-up.
    [[maybe_unused]] const ssize_t got = read(m_event.Get(), &count, sizeof count);
    std::deque<std::function<void()>> calls;
    {
        std::lock_guard lock(m_mutex);
        calls.swap(m_calls);
    }
    for (auto& call : calls) {
        call();
    }
}
}  // namespace pellora
