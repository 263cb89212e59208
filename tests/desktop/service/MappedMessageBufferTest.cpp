#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <string_view>

#include "desktop/service/MappedMessageBuffer.h"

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
}  // namespace pellora
