#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <chrono>
#include <future>
#include <thread>
#include <utility>

// The tests' main thread plays the program's main thread: it must keep running
// Qt events while other threads hand work over to it.
namespace pellora::test
{
inline constexpr std::chrono::milliseconds kServePatience{30000};

// Runs Qt events on this (the main) thread until the condition holds or the
// patience runs out; returns the condition.
template <typename Condition> bool ServeUntil(Condition condition, std::chrono::milliseconds patience = kServePatience)
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Runs the work on a thread of its own while this thread serves the
// hand-offs, and returns its result. The work's own time-outs bound it.
template <typename Work> auto WhileServing(Work work, std::chrono::milliseconds patience = 10 * kServePatience)
{
    auto result = std::async(std::launch::async, std::move(work));
    ServeUntil([&] { return result.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }, patience);
    return result.get();
}
}  // namespace pellora::test
