/*
 * Pins down how text from a page is escaped for a log and read back. The one-line layout of
 * EscapeLogText also escapes tabs, line ends and backslashes, while the multiline layout keeps
 * them. UnescapeLogText must turn one-line output back into the same bytes and refuse malformed
 * escapes.
 */
#include "common/LogText.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <string_view>

namespace pellora
{
namespace
{
using namespace std::string_view_literals;

struct Case
{
    const char* Name;
    std::string_view Text;
    // The expected escaped text; in the multiline test it may hold real line breaks.
    std::string_view OneLine;
};

// What a page may put into a site, target or error text, and how a log
// shows it.
const Case kCases[] = {
    {"plain ASCII", "shop.example printed", "shop.example printed"},
    {"UTF-8 stays", "\xC3\xA4.example \xE6\x89\x93\xE5\x8D\xB0 \xF0\x9F\x96\xA8 \xC2\xA0|",
     "\xC3\xA4.example \xE6\x89\x93\xE5\x8D\xB0 \xF0\x9F\x96\xA8 \xC2\xA0|"},
    {"backslash", "a\\b", "a\\\\b"},
    {"text that looks like an escape", "\\u202e\\x1b", "\\\\u202e\\\\x1b"},
    {"tab and line ends", "a\tb\r\nc", "a\\tb\\r\\nc"},
    {"C0 controls", "\0\x01\x1b[31m\x1f"sv, "\\x00\\x01\\x1b[31m\\x1f"},
    {"DEL", "x\x7f", "x\\x7f"},
    {"C1 controls as UTF-8",
     "\xC2\x80\xC2\x85\xC2\x9B"
     "2J\xC2\x9F",
     "\\u0080\\u0085\\u009b2J\\u009f"},
    {"C1 controls as lone bytes",
     "\x80\x9b"
     "2J\x9f",
     "\\x80\\x9b2J\\x9f"},
    {"other bytes that start nothing", "\xC0\xC1\xF5\xFE\xFF", "\\xc0\\xc1\\xf5\\xfe\\xff"},
    {"overlong slash", "\xC0\xAF|\xE0\x80\xAF|\xF0\x80\x80\xAF", "\\xc0\\xaf|\\xe0\\x80\\xaf|\\xf0\\x80\\x80\\xaf"},
    {"overlong control", "\xC1\x9B", "\\xc1\\x9b"},
    {"truncated sequences", "\xE2\x82(\xF0\x9F\x96|\xC3", "\\xe2\\x82(\\xf0\\x9f\\x96|\\xc3"},
    {"continuation bytes alone",
     "a\x80\xBF"
     "b",
     "a\\x80\\xbfb"},
    {"surrogates encoded in UTF-8", "\xED\xA0\x80\xED\xBF\xBF", "\\xed\\xa0\\x80\\xed\\xbf\\xbf"},
    {"past U+10FFFF", "\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
    {"right-to-left override", "shop\xE2\x80\xAEtxt.exe", "shop\\u202etxt.exe"},
    {"isolates", "\xE2\x81\xA6x\xE2\x81\xA9", "\\u2066x\\u2069"},
    {"embeddings and marks", "\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C",
     "\\u202a\\u202b\\u200e\\u200f\\u061c"},
    {"line and paragraph separators",
     "a\xE2\x80\xA8"
     "b\xE2\x80\xA9",
     "a\\u2028b\\u2029"},
    {"neighbours of those stay", "\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA\xD8\x9B",
     "\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA\xD8\x9B"},
};

TEST(LogTextTest, EscapesWhatWouldChangeTheLineAndReadsBackToTheSameBytes)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.Name);
        const std::string escaped = EscapeLogText(c.Text);
        EXPECT_EQ(escaped, c.OneLine);
        EXPECT_EQ(UnescapeLogText(escaped), std::optional<std::string>(c.Text));
        // What a log shows is well-formed UTF-8 without a control: escaping
        // it for a text box changes nothing.
        for (const char byte : escaped) {
            // Where char is signed, bytes from 0x80 up are negative and would count as below 0x20
            // without the cast.
            EXPECT_FALSE(static_cast<unsigned char>(byte) < 0x20 || byte == 0x7f) << escaped;
        }
        // This holds for the multiline layout only; the one-line layout would double the
        // backslashes of the escapes.
        EXPECT_EQ(EscapeLogText(escaped, LogTextLayout::Multiline), escaped);
    }
}

TEST(LogTextTest, MultilineKeepsTabsLineBreaksAndBackslashes)
{
    // With backslashes left single, a typed \x1b and an escaped control look alike, so these cases
    // are not read back.
    const Case cases[] = {
        {"layout", "Details:\r\nline two\twith a tab\n", "Details:\r\nline two\twith a tab\n"},
        {"backslash", "C:\\spool", "C:\\spool"},
        {"controls", "\x1b[2J\x7f\xC2\x9B\x9b", "\\x1b[2J\\x7f\\u009b\\x9b"},
        {"bidirectional controls", "\xE2\x80\xAEok\xE2\x81\xA6", "\\u202eok\\u2066"},
        {"invalid UTF-8", "\xFF\xED\xA0\x80", "\\xff\\xed\\xa0\\x80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(EscapeLogText(c.Text, LogTextLayout::Multiline), c.OneLine);
    }
}

TEST(LogTextTest, ReadsOlderLinesAndRefusesBrokenEscapes)
{
    // Lines written before C1 and bidirectional controls were escaped.
    EXPECT_EQ(UnescapeLogText("a\\x1bb\\\\\\t"), std::optional<std::string>("a\x1b"
                                                                            "b\\\t"));
    EXPECT_EQ(UnescapeLogText("raw \xC2\x9B\xE2\x80\xAE"), std::optional<std::string>("raw \xC2\x9B\xE2\x80\xAE"));
    EXPECT_EQ(UnescapeLogText("\\u00e4\\u4e2d\\u0000"), std::optional<std::string>("\xC3\xA4\xE4\xB8\xAD\0"sv));
    // Refused are a lone backslash, an unknown letter, too few or wrong digits, a capital hex
    // digit, and the first and last surrogates, d800 and dfff, which have no valid UTF-8 form.
    for (const std::string_view broken : {"\\"sv, "end\\"sv, "\\q"sv, "\\x4"sv, "\\xg0"sv, "\\x4F"sv, "\\u12"sv,
                                          "\\u12g4"sv, "\\ud800"sv, "\\udfff"sv}) {
        EXPECT_FALSE(UnescapeLogText(broken).has_value()) << broken;
    }
}
}  // namespace
}  // namespace pellora
