/*
 * Pins down the byte-level rules of the ASCII text helpers: case folding, comparison, three kinds
 * of trimming, and the parsing of booleans and integers. Bytes above 0x7F must pass through
 * untouched, so UTF-8 text survives. The trims differ in the set of bytes they remove, and the
 * tests place bytes just outside each set at the ends. Unreadable text gives an empty optional
 * from ParseBoolean but a ConversionError from ParseInteger.
 */
#include "common/Ascii.h"

#include <climits>
#include <gtest/gtest.h>
#include <optional>

#include "common/Error.h"

namespace pellora
{
namespace
{
TEST(AsciiTest, LowerCaseChangesOnlyAsciiLetters)
{
    EXPECT_EQ(ascii::ToLower('A'), 'a');
    EXPECT_EQ(ascii::ToLower('Z'), 'z');
    EXPECT_EQ(ascii::ToLower('a'), 'a');
    EXPECT_EQ(ascii::ToLower('@'), '@');  // just before 'A'
    EXPECT_EQ(ascii::ToLower('['), '[');  // just after 'Z'
    // 0xC4 is a capital letter in Latin-1 but a lead byte in UTF-8, where changing it would alter
    // the character.
    EXPECT_EQ(ascii::ToLower('\xC4'), '\xC4');
    EXPECT_EQ(ascii::ToLower("Shop.EXAMPLE:8443 \xC3\x84"), "shop.example:8443 \xC3\x84");
    EXPECT_EQ(ascii::ToLower(""), "");
}

TEST(AsciiTest, EqualsIgnoringCaseComparesWholeTexts)
{
    const struct
    {
        const char* Left;
        const char* Right;
        bool Equal;
    } cases[] = {
        {"TRUE", "true", true},
        {"tRuE", "TrUe", true},
        {"", "", true},
        {"run", "run ", false},
        {"run", "ru", false},
        {"", "x", false},
        {"\xC3\xA4", "\xC3\x84", false},  // only ASCII letters fold
        {"[", "{", false},                // 'Z' + 1 and 'z' + 1
        {"a1", "A1", true},
    };
    for (const auto& c : cases) {
        // Both orders are checked, so a comparison that stops at the end of one particular side is
        // caught: "run" and "ru" differ either way round.
        EXPECT_EQ(ascii::EqualsIgnoringCase(c.Left, c.Right), c.Equal) << c.Left << " / " << c.Right;
        EXPECT_EQ(ascii::EqualsIgnoringCase(c.Right, c.Left), c.Equal) << c.Right << " / " << c.Left;
    }
}

TEST(AsciiTest, TrimRemovesBlanksAndLineBreaksAtBothEnds)
{
    EXPECT_EQ(ascii::Trim(" \t\r\n a b \n\r\t "), "a b");
    EXPECT_EQ(ascii::Trim("a\tb"), "a\tb");
    EXPECT_EQ(ascii::Trim("\v a \f"), "\v a \f");  // other controls stay
    EXPECT_EQ(ascii::Trim(" \t\r\n"), "");
    EXPECT_EQ(ascii::Trim(""), "");
}

TEST(AsciiTest, ParseBooleanReadsYesAndNoInTheirCommonForms)
{
    const struct
    {
        const char* Text;
        std::optional<bool> Value;
    } cases[] = {
        {"true", true},
        {"YES", true},
        {"1", true},
        {" True\t", true},
        {"\r\nyes\n", true},
        {"false", false},
        {"No", false},
        {"0", false},
        {" FALSE ", false},
        {"nO", false},
        {"", std::nullopt},
        {" ", std::nullopt},
        {"y", std::nullopt},
        {"01", std::nullopt},
        {"on", std::nullopt},
        {"off", std::nullopt},
        {"true false", std::nullopt},
        {"\vtrue", std::nullopt},
        {"Nein", std::nullopt},
    };
    for (const auto& c : cases) {
        // PrintToString shows control characters as escapes, which keeps cases such as "\vtrue"
        // readable.
        EXPECT_EQ(ascii::ParseBoolean(c.Text), c.Value) << testing::PrintToString(c.Text);
    }
}

TEST(AsciiTest, TrimBlanksAndControlsRemovesEveryByteUpToSpace)
{
    using namespace std::string_view_literals;
    // The literal is split because a hex escape takes every hex digit after it: "\x01a" would be
    // the one byte 0x1A. The sv suffix keeps the final null in the text. Trimming from the right
    // drops the null and the space, then stops at 0x7F, which lies above the space and so shields
    // the 0x1F before it.
    EXPECT_EQ(ascii::TrimBlanksAndControls(" \t\v\f\r\n\x01"
                                           "a b\x1f\x7f \0"sv),
              "a b\x1f\x7f");
    // Where char is signed these bytes are negative, and a signed comparison with the space would
    // trim them.
    EXPECT_EQ(ascii::TrimBlanksAndControls("\xC3\xA4"), "\xC3\xA4");
    EXPECT_EQ(ascii::TrimBlanksAndControls("\0\0"sv), "");
    EXPECT_EQ(ascii::TrimBlanksAndControls(""), "");
}

TEST(AsciiTest, TrimSpacesRemovesOnlySpaces)
{
    EXPECT_EQ(ascii::TrimSpaces("  abc  "), "abc");
    EXPECT_EQ(ascii::TrimSpaces("\tabc "), "\tabc");
    EXPECT_EQ(ascii::TrimSpaces("abc\n"), "abc\n");
    EXPECT_EQ(ascii::TrimSpaces(" a b "), "a b");
    EXPECT_EQ(ascii::TrimSpaces("   "), "");
    EXPECT_EQ(ascii::TrimSpaces(""), "");
}

TEST(AsciiTest, DigitsAreZeroToNineOnly)
{
    for (int code = 0; code < 256; ++code) {
        const char c = static_cast<char>(code);
        EXPECT_EQ(ascii::IsDigit(c), code >= '0' && code <= '9') << code;
    }
}

TEST(AsciiTest, ParseIntegerAcceptsStrictDecimal)
{
    EXPECT_EQ(ascii::ParseInteger("0"), 0);
    EXPECT_EQ(ascii::ParseInteger("+17"), 17);
    EXPECT_EQ(ascii::ParseInteger("-17"), -17);
    EXPECT_EQ(ascii::ParseInteger("007"), 7);
    EXPECT_EQ(ascii::ParseInteger("2147483647"), INT32_MAX);
    EXPECT_EQ(ascii::ParseInteger("-2147483648"), INT32_MIN);
    // The bad texts include the first values beyond each 32-bit limit and one too large even for
    // 64 bits, so neither a narrowing nor a wrapped result may pass as a number.
    for (const std::string_view bad :
         {"", "+", "-", " 1", "1 ", "1a", "0x10", "+-1", "2147483648", "-2147483649", "99999999999999999999"}) {
        EXPECT_THROW(static_cast<void>(ascii::ParseInteger(bad)), ConversionError) << '"' << bad << '"';
    }
}
}  // namespace
}  // namespace pellora
