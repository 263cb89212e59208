/*
 * Fills a ConnectionSet to kCapacity and then past it, checking that the oldest entries give way
 * and the rest stay.
 */
#include "desktop/router/ConnectionSet.h"

#include <gtest/gtest.h>

namespace pellora
{
namespace
{
TEST(ConnectionSetTest, ForgetsTheOldestBeyondItsCapacity)
{
    constexpr std::uint64_t kCapacity = ConnectionSet::kCapacity;
    ConnectionSet blocked;
    EXPECT_FALSE(blocked.Contains(1));
    for (std::uint64_t connection = 1; connection <= kCapacity; ++connection) {
        blocked.Add(connection);
    }
    // Adding one that is already there changes nothing.
    blocked.Add(1);
    EXPECT_TRUE(blocked.Contains(1));
    EXPECT_TRUE(blocked.Contains(kCapacity));

    // Two more than fit push out 1 and 2. Had the repeated Add(1) made 1 the newest, 2 and 3 would
    // be gone instead.
    blocked.Add(kCapacity + 1);
    blocked.Add(kCapacity + 2);
    EXPECT_FALSE(blocked.Contains(1));
    EXPECT_FALSE(blocked.Contains(2));
    for (std::uint64_t connection = 3; connection <= kCapacity + 2; ++connection) {
        EXPECT_TRUE(blocked.Contains(connection)) << connection;
    }
}
}  // namespace
}  // namespace pellora
