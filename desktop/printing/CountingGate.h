#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <vector>

#include "common/FileDescriptor.h"

namespace pellora
{
class StopSignal;

// At most a given number of holders at once: each holds one numbered slot
// (the LibreOffice conversions hold one profile each). The lowest free number
// is handed out, so that a holder alone always gets number 0. Waiting for a
// slot ends when the stop is requested. Any thread.
class CountingGate
{
public:
    // One slot, held while the object lives.
    class Slot
    {
    public:
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        Slot(Slot&& other) noexcept;
        Slot& operator=(Slot&&) = delete;
        ~Slot();

        // From 0 to the number of slots - 1.
        [[nodiscard]] std::size_t Number() const noexcept { return m_number; }

    private:
        friend class CountingGate;
        Slot(CountingGate* gate, std::size_t number) : m_gate(gate), m_number(number) {}

        CountingGate* m_gate;
        std::size_t m_number;
    };

    // Throws Error with the system's message when the gate cannot be made.
    explicit CountingGate(std::size_t slots);

    // Waits for a free slot; throws JobCancelled when the stop is requested
    // first.
    Slot Take(const StopSignal& stop);

    // Threads waiting in Take right now; for tests that wait for that state.
    [[nodiscard]] std::size_t Waiting() const noexcept { return m_waiting.load(); }

private:
    void Give(std::size_t number) noexcept;

    // One byte per free slot in a pipe, so that a waiting thread can poll it
    // beside the stop's handle; a byte is taken whole by one reader. Which
    // slot a byte stands for is chosen under the mutex.
    FileDescriptor m_tokens;
    FileDescriptor m_tokensIn;
    std::mutex m_mutex;
    std::vector<bool> m_taken;
    std::atomic<std::size_t> m_waiting{0};
};
}  // namespace pellora
