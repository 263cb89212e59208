/*
 * Checks that ReadInt32LittleEndian turns exactly four bytes, lowest first, into a signed number
 * and gives 0 for the other lengths tried.
 */
#include "desktop/jobs/LengthField.h"

#include <climits>
#include <gtest/gtest.h>
#include <string_view>

namespace pellora
{
namespace
{
TEST(LengthFieldTest, BytesToIntegerReadsFourBytesLeastSignificantFirst)
{
    using namespace std::string_view_literals;
    const struct
    {
        // The sv suffix keeps zero bytes: made from a plain char pointer, the first case would end
        // after one byte.
        std::string_view Bytes;
        std::int32_t Expected;
    } cases[] = {
        {"\x01\x00\x00\x00"sv, 1},
        {"\x00\x01\x00\x00"sv, 256},
        {"\x78\x56\x34\x12"sv, 0x12345678},
        {"\xFF\xFF\xFF\xFF"sv, -1},
        {"\x00\x00\x00\x80"sv, INT32_MIN},
        {"\xFF\xFF\xFF\x7F"sv, INT32_MAX},
        {"\x00\x01"sv, 0},
        {""sv, 0},
        {"\x01\x00\x00\x00\x00"sv, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReadInt32LittleEndian(c.Bytes), c.Expected) << "byte count " << c.Bytes.size();
    }
}
}  // namespace
}  // namespace pellora
