/*
 * Checks that calls posted to the queue run only when the main thread asks for them, and that the
 * wake descriptor is readable just while calls wait. The tests post, poll the descriptor, run the
 * pending calls and look at the effects.
 */
#include "daemon/MainThreadQueue.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <thread>
#include <vector>

namespace pellora
{
namespace
{
bool IsWoken(const MainThreadQueue& queue, int timeoutMilliseconds)
{
    pollfd event{queue.WakeFd(), POLLIN, 0};
    // A timeout of 0 only looks at the present state.
    return poll(&event, 1, timeoutMilliseconds) > 0;
}

TEST(MainThreadQueueTest, CallsFromAnotherThreadRunOnTheMainThreadInOrder)
{
    MainThreadQueue queue;
    EXPECT_FALSE(IsWoken(queue, 0));

    std::vector<int> order;
    std::vector<std::thread::id> threads;
    std::thread poster([&] {
        for (int i = 1; i <= 3; ++i) {
            queue.Post([&, i] {
                order.push_back(i);
                threads.push_back(std::this_thread::get_id());
            });
        }
    });
    // After the join all three calls are queued, and order and threads are touched by this thread
    // alone.
    poster.join();

    ASSERT_TRUE(IsWoken(queue, 2000));
    queue.RunPending();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(threads, std::vector<std::thread::id>(3, std::this_thread::get_id()));
    EXPECT_FALSE(IsWoken(queue, 0)) << "an empty queue must let the main thread sleep";
}

TEST(MainThreadQueueTest, ACallPostedWhileRunningWakesAgain)
{
    MainThreadQueue queue;
    bool second = false;
    queue.Post([&] { queue.Post([&] { second = true; }); });
    // The inner call is posted during this run and must wait for the next one, so a call that
    // keeps posting cannot hold the main thread here.
    queue.RunPending();
    EXPECT_FALSE(second);
    ASSERT_TRUE(IsWoken(queue, 0));
    queue.RunPending();
    EXPECT_TRUE(second);
}
}  // namespace
}  // namespace pellora
