#include "desktop/printing/CountingGate.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <system_error>
#include <unistd.h>
#include <utility>

#include "common/Error.h"
#include "common/StopSignal.h"
#include "desktop/printing/JobCancelled.h"

namespace pellora
{
namespace
{
// Where the stop has no handle to poll, a wait looks at it this often.
constexpr int kStopLookMilliseconds = 100;

// Waiting threads are counted for as long as they wait.
class WaitCount
{
public:
    explicit WaitCount(std::atomic<std::size_t>& count) : m_count(count) { ++m_count; }
    ~WaitCount() { --m_count; }
    WaitCount(const WaitCount&) = delete;
    WaitCount& operator=(const WaitCount&) = delete;

private:
    std::atomic<std::size_t>& m_count;
};
}  // namespace

CountingGate::CountingGate(std::size_t slots) : m_taken(slots, false)
{
    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
        throw Error("Cannot create a pipe: " + std::system_category().message(errno));
    }
    m_tokens.Reset(ends[0]);
    m_tokensIn.Reset(ends[1]);
    for (std::size_t number = 0; number < slots; ++number) {
        Give(number);
    }
}

CountingGate::Slot CountingGate::Take(const StopSignal& stop)
{
    const WaitCount waiting(m_waiting);
    const int stopHandle = stop.PollHandle();
    for (;;) {
        ThrowIfStopped(stop);
        unsigned char token = 0;
        if (::read(m_tokens.Get(), &token, 1) == 1) {
            break;
        }
        // None free, or another thread took the byte first: wait for the next.
        std::array<pollfd, 2> watched{{{m_tokens.Get(), POLLIN, 0}, {stopHandle, POLLIN, 0}}};
        ::poll(watched.data(), watched.size(), stopHandle < 0 ? kStopLookMilliseconds : -1);
    }
    // A byte read means a slot is free.
    const std::lock_guard lock(m_mutex);
    const auto free = std::find(m_taken.begin(), m_taken.end(), false);
    *free = true;
    return {this, static_cast<std::size_t>(free - m_taken.begin())};
}

void CountingGate::Give(std::size_t number) noexcept
{
    {
        const std::lock_guard lock(m_mutex);
        m_taken[number] = false;
    }
    // A pipe holds far more than a few bytes, so this never blocks or fails.
    const unsigned char token = 0;
    [[maybe_unused]] const ssize_t written = ::write(m_tokensIn.Get(), &token, 1);
}

CountingGate::Slot::Slot(Slot&& other) noexcept : m_gate(std::exchange(other.m_gate, nullptr)), m_number(other.m_number)
{
}

CountingGate::Slot::~Slot()
{
    if (m_gate != nullptr) {
        m_gate->Give(m_number);
    }
}
}  // namespace pellora
