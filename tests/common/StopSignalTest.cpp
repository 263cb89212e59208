#include "common/StopSignal.h"

#include <gtest/gtest.h>
#include <thread>

namespace pellora
{
namespace
{
using namespace std::chrono_literals;

TEST(StopSignalTest, WaitTimesOutWithoutARequest)
{
    const StopSignal stop;
    EXPECT_FALSE(stop.IsRequested());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(stop.WaitFor(50ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
}

TEST(StopSignalTest, RequestEndsAWaitEarly)
{
    StopSignal stop;
    const auto start = std::chrono::steady_clock::now();
    std::thread requester([&stop] {
        std::this_thread::sleep_for(50ms);
        stop.Request();
    });
    EXPECT_TRUE(stop.WaitFor(60s));
    requester.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_TRUE(stop.IsRequested());
    // Once requested, every later wait returns at once.
    EXPECT_TRUE(stop.WaitFor(60s));
}
}  // namespace
}  // namespace pellora
