#include "common/TextHelpers.h"

#include <algorithm>
#include <climits>
#include <gtest/gtest.h>

#include "common/Error.h"

namespace pellora
{
namespace
{
TEST(TextHelpersTest, TrimSpacesRemovesOnlySpaces)
{
    EXPECT_EQ(TrimSpaces("  abc  "), "abc");
    EXPECT_EQ(TrimSpaces("\tabc "), "\tabc");
    EXPECT_EQ(TrimSpaces("abc\n"), "abc\n");
    EXPECT_EQ(TrimSpaces(" a b "), "a b");
    EXPECT_EQ(TrimSpaces("   "), "");
    EXPECT_EQ(TrimSpaces(""), "");
}

TEST(TextHelpersTest, BoolToTextAndSpacesToUnderscores)
{
    EXPECT_EQ(BoolToText(true), "true");
    EXPECT_EQ(BoolToText(false), "false");
    EXPECT_EQ(SpacesToUnderscores(" My Printer  2 "), "_My_Printer__2_");
    EXPECT_EQ(SpacesToUnderscores("a\tb"), "a\tb");
}

TEST(TextHelpersTest, BytesToIntegerReadsFourBytesLeastSignificantFirst)
{
    using namespace std::string_view_literals;
    const struct
    {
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
        EXPECT_EQ(BytesToInteger(c.Bytes), c.Expected) << "byte count " << c.Bytes.size();
    }
}

TEST(TextHelpersTest, GetURLPath)
{
    const struct
    {
        std::string_view Text;
        std::string_view Expected;
    } cases[] = {
        {"/", "/"},
        {"/a/b?x=1#top", "/a/b?x=1#top"},  // a request target stays as it is
        {"https://localhost:20443/a/b?x=1#top", "/a/b"},
        {"https://localhost:20443", "/"},
        {"https://localhost:20443?x=1", "/"},
        {"https://localhost:20443#top", "/"},
        {"http://user:secret@example.com:8080/p/q", "/p/q"},
        {"wss://[::1]:20443/socket?id=2", "/socket"},
        {"wss://[::1]", "/"},
        {"localhost:20443/a", "/a"},  // no scheme: http is assumed
        {"example.com/a/b#f", "/a/b"},
        {"index.html?x=1", "index.html"},
        {"page#part", "page"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetURLPath(c.Text), c.Expected) << c.Text;
    }
}

TEST(TextHelpersTest, ParseIntegerAcceptsStrictDecimal)
{
    EXPECT_EQ(ParseInteger("0"), 0);
    EXPECT_EQ(ParseInteger("+17"), 17);
    EXPECT_EQ(ParseInteger("-17"), -17);
    EXPECT_EQ(ParseInteger("007"), 7);
    EXPECT_EQ(ParseInteger("2147483647"), INT32_MAX);
    EXPECT_EQ(ParseInteger("-2147483648"), INT32_MIN);
    for (const std::string_view bad :
         {"", "+", "-", " 1", "1 ", "1a", "0x10", "+-1", "2147483648", "-2147483649", "99999999999999999999"}) {
        EXPECT_THROW(static_cast<void>(ParseInteger(bad)), ConversionError) << '"' << bad << '"';
    }
}

TEST(TextHelpersTest, CompareByLeadingNumberOrdersByTheFirstField)
{
    const std::vector<std::string> lines = {"10,a", "9,b", "10,c,d", "-2147483648,x", "2147483647"};
    EXPECT_EQ(CompareByLeadingNumber(lines, 0, 1), 1);
    EXPECT_EQ(CompareByLeadingNumber(lines, 1, 0), -1);
    EXPECT_EQ(CompareByLeadingNumber(lines, 0, 2), 0);
    // The full difference does not fit in 32 bits; the sign must still be right.
    EXPECT_GT(CompareByLeadingNumber(lines, 4, 3), 0);
    EXPECT_LT(CompareByLeadingNumber(lines, 3, 4), 0);

    std::vector<std::string> sorted = {"3,c", "1,a", "12,l", "2,b"};
    std::sort(sorted.begin(), sorted.end(), [&sorted](const std::string& left, const std::string& right) {
        const std::vector<std::string> pair = {left, right};
        return CompareByLeadingNumber(pair, 0, 1) < 0;
    });
    EXPECT_EQ(sorted, (std::vector<std::string>{"1,a", "2,b", "3,c", "12,l"}));
}

TEST(TextHelpersTest, CompareByLeadingNumberRejectsANonNumericField)
{
    const std::vector<std::string> lines = {"10,a", "x,b", " 9,c"};
    try {
        static_cast<void>(CompareByLeadingNumber(lines, 0, 1));
        FAIL() << "no error";
    } catch (const ConversionError& error) {
        EXPECT_STREQ(error.what(), "\"x\" is an invalid integer");
    }
    EXPECT_THROW(static_cast<void>(CompareByLeadingNumber(lines, 2, 0)), ConversionError);
}
}  // namespace
}  // namespace pellora
