#include <algorithm>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unistd.h>

#include "desktop/service/MappedMessageBuffer.h"
#include "desktop/service/MessageMemoryBudget.h"

namespace pellora
{
namespace
{
std::string_view Contents(const MappedMessageBuffer& buffer)
{
    return {static_cast<const char*>(buffer.data().data()), buffer.data().size()};
}

// Appends the text the way Beast does: prepare room, write into it, commit
// what was written.
void Append(MappedMessageBuffer& buffer, std::string_view text, std::size_t room)
{
    const auto space = buffer.prepare(room);
    ASSERT_GE(space.size(), text.size());
    text.copy(static_cast<char*>(space.data()), text.size());
    buffer.commit(text.size());
}
}  // namespace

// Many growths, each of which may move the mapping: every byte stays where it
// was written, in order.
TEST(MappedMessageBufferTest, KeepsEveryByteWhileItGrows)
{
    constexpr std::size_t kFrame = 131000;
    constexpr int kFrames = 80;
    MappedMessageBuffer buffer(std::size_t{64} * 1024 * 1024);
    std::string expected;
    for (int frame = 0; frame < kFrames; ++frame) {
        const std::string bytes(kFrame, static_cast<char>('a' + frame % 26));
        // Beast prepares more than it then reads; only the commit counts.
        Append(buffer, bytes, kFrame + 1000);
        expected += bytes;
    }
    EXPECT_EQ(buffer.size(), expected.size());
    EXPECT_GE(buffer.capacity(), expected.size());
    EXPECT_EQ(Contents(buffer), expected);
}

TEST(MappedMessageBufferTest, ConsumeDropsTheFrontAndReleaseGivesEverythingBack)
{
    MappedMessageBuffer buffer(1024);
    Append(buffer, "header:body", 16);
    buffer.consume(7);
    EXPECT_EQ(Contents(buffer), "body");
    buffer.consume(100);
    EXPECT_EQ(buffer.size(), 0U);

    Append(buffer, "next", 8);
    buffer.Release();
    EXPECT_EQ(buffer.size(), 0U);
    EXPECT_EQ(buffer.capacity(), 0U);
    Append(buffer, "again", 8);
    EXPECT_EQ(Contents(buffer), "again");
}

TEST(MappedMessageBufferTest, RefusesToGrowPastItsMaximum)
{
    MappedMessageBuffer buffer(100);
    Append(buffer, std::string(60, 'x'), 60);
    EXPECT_THROW(static_cast<void>(buffer.prepare(41)), std::length_error);
    EXPECT_EQ(buffer.prepare(40).size(), 40U);
    EXPECT_EQ(buffer.size(), 60U);
}

// Two sessions' buffers share one budget: room asked for counts at once (as a
// frame header announces it), a buffer that would pass the budget fails
// without taking anything, and a released buffer gives its share back.
TEST(MappedMessageBufferTest, TakesItsShareOfTheBudgetBeforeItGrowsAndGivesItBackOnRelease)
{
    MessageMemoryBudget budget(1000);
    MappedMessageBuffer first(4096, &budget);
    MappedMessageBuffer second(4096, &budget);
    Append(first, "abc", 600);
    EXPECT_EQ(budget.Held(), 600U);
    // Asking again for room already counted takes nothing more.
    Append(first, "def", 500);
    EXPECT_EQ(budget.Held(), 600U);

    EXPECT_THROW(static_cast<void>(second.prepare(401)), std::length_error);
    EXPECT_TRUE(second.OverBudget());
    EXPECT_EQ(budget.Held(), 600U);
    Append(second, "fits", 400);
    EXPECT_FALSE(second.OverBudget());
    EXPECT_EQ(budget.Held(), 1000U);

    // A consumed message keeps its share while the buffer keeps its memory.
    first.consume(first.size());
    EXPECT_EQ(budget.Held(), 1000U);
    first.Release();
    EXPECT_EQ(budget.Held(), 400U);
    {
        const MappedMessageBuffer moved(std::move(second));
        EXPECT_EQ(budget.Held(), 400U);
    }
    EXPECT_EQ(budget.Held(), 0U);
}
// Once its message has been handled, a session's buffer holds none of the
// budget and keeps only room for the next message's first frame, whatever
// size the last one had.
TEST(MappedMessageBufferTest, EndMessageGivesTheWholeShareBackAndShrinks)
{
    constexpr std::size_t kMessage = std::size_t{300} * 1000;
    MessageMemoryBudget budget(std::size_t{1024} * 1024);
    MappedMessageBuffer buffer(std::size_t{4} * 1024 * 1024, &budget);
    for (int message = 0; message < 3; ++message) {
        SCOPED_TRACE(message);
        const std::string bytes(kMessage, static_cast<char>('a' + message));
        Append(buffer, bytes.substr(0, 1000), 1536);
        Append(buffer, bytes.substr(1000), kMessage - 1000);
        EXPECT_EQ(budget.Held(), kMessage);
        EXPECT_EQ(Contents(buffer), bytes);

        buffer.EndMessage();
        EXPECT_EQ(budget.Held(), 0U);
        EXPECT_EQ(buffer.size(), 0U);
        EXPECT_GT(buffer.capacity(), 0U);
        EXPECT_LE(buffer.capacity(),
                  std::max(MappedMessageBuffer::kIdleBytes, static_cast<std::size_t>(::sysconf(_SC_PAGESIZE))));
    }
    // A small message fits in what was kept, and counts only while it is there.
    Append(buffer, "next", 1536);
    EXPECT_EQ(Contents(buffer), "next");
    EXPECT_EQ(budget.Held(), 1536U);
    buffer.EndMessage();
    EXPECT_EQ(budget.Held(), 0U);
}
}  // namespace pellora
