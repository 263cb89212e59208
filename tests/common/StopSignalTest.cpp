#include "common/StopSignal.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <thread>

namespace pellora
{
namespace
{
using namespace std::chrono_literals;

bool IsReadable(int handle)
{
    pollfd watched{handle, POLLIN, 0};
    return ::poll(&watched, 1, 0) == 1 && (watched.revents & POLLIN) != 0;
}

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

TEST(StopSignalTest, PollHandleBecomesReadableOnRequestAndStaysSo)
{
    StopSignal stop;
    const int handle = stop.PollHandle();
    ASSERT_GE(handle, 0);
    EXPECT_EQ(stop.PollHandle(), handle);  // made once
    EXPECT_FALSE(IsReadable(handle));

    // A poll that waits without end is woken by a request from another thread.
    std::thread requester([&stop] { stop.Request(); });
    pollfd watched{handle, POLLIN, 0};
    EXPECT_EQ(::poll(&watched, 1, -1), 1);
    requester.join();
    stop.Request();  // a second request changes nothing
    EXPECT_TRUE(IsReadable(handle));
    EXPECT_TRUE(IsReadable(handle));  // nobody reads it, so it stays readable
}

TEST(StopSignalTest, PollHandleMadeAfterTheRequestIsReadableAtOnce)
{
    StopSignal stop;
    stop.Request();
    const int handle = stop.PollHandle();
    ASSERT_GE(handle, 0);
    EXPECT_TRUE(IsReadable(handle));
}
}  // namespace
}  // namespace pellora
