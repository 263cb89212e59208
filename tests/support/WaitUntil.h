#pragma once

#include <chrono>
#include <thread>

namespace pellora::test
{
// Checks the condition every 20 ms until it holds (true) or the time-out has
// passed (false).
template <typename Condition> bool WaitUntil(Condition condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}
}  // namespace pellora::test
