#pragma once

#include <optional>
#include <string>
#include <string_view>

// Text from a page (a site key, a target, an error text quoting what the page
// sent) as logs write it and people read it: standard error, the job log and
// the Recent Jobs window. A terminal or a text widget obeys control
// characters and bidirectional controls, so a page could forge, hide or
// reorder what an administrator sees; they are written as escapes instead.
// Any thread: plain functions without state.
namespace pellora
{
enum class LogTextLayout
{
    // One line that reads back to the same bytes (UnescapeLogText): a
    // backslash is doubled, tab, line feed and carriage return become \t, \n
    // and \r. What the logs write.
    OneLine,
    // Tabs and line breaks stay, and so does a backslash; for a text box that
    // shows a message in full. It does not read back.
    Multiline,
};

// The text with, as escapes:
// - C0 controls and DEL as \xNN (tab, line feed and carriage return as above),
// - C1 controls, the code points U+0080 to U+009F, as \u0080 to \u009f,
// - the bidirectional controls (U+061C, U+200E, U+200F, U+202A to U+202E,
//   U+2066 to U+2069) and the line and paragraph separators (U+2028, U+2029)
//   as \uNNNN,
// - every byte that is not part of well-formed UTF-8 (a lone 0x80 to 0xFF
//   byte, an overlong or cut sequence, an encoded surrogate, a code point
//   past U+10FFFF) as \xNN.
// Hex digits are lower case. Other UTF-8 text ("ä.example", CJK) stays.
[[nodiscard]] std::string EscapeLogText(std::string_view text, LogTextLayout layout = LogTextLayout::OneLine);
void AppendLogText(std::string& out, std::string_view text, LogTextLayout layout = LogTextLayout::OneLine);

// The bytes a OneLine escape was made of; nothing for a lone backslash at the
// end, an unknown escape, missing or upper-case hex digits, or a \u of a
// surrogate.
[[nodiscard]] std::optional<std::string> UnescapeLogText(std::string_view text);
}  // namespace pellora
