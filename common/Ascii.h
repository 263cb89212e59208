#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Letter case, blanks and digits of ASCII text, whatever the locale: protocol
// words, option names, site keys and settings values are ASCII, and bytes
// from 128 up are never letters, blanks or digits here.
namespace pellora::ascii
{
[[nodiscard]] constexpr char ToLower(char c) noexcept
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

[[nodiscard]] constexpr bool IsDigit(char c) noexcept
{
    return c >= '0' && c <= '9';
}

[[nodiscard]] std::string ToLower(std::string_view text);

// True when both texts have the same length and differ at most in the letter
// case of ASCII letters.
[[nodiscard]] bool EqualsIgnoringCase(std::string_view left, std::string_view right) noexcept;

// Without leading and trailing spaces, tabs, CRs and LFs.
[[nodiscard]] std::string_view Trim(std::string_view text) noexcept;

// Without leading and trailing blanks and control characters (codes 0 to 32),
// as around an address someone typed or pasted.
[[nodiscard]] std::string_view TrimBlanksAndControls(std::string_view text) noexcept;

// Without leading and trailing spaces (code 32) only; tabs and line breaks stay.
[[nodiscard]] std::string_view TrimSpaces(std::string_view text) noexcept;

// A yes/no value as people write it: "true", "yes" or "1", "false", "no" or
// "0", in any letter case and with blanks and line breaks around it. Nothing
// for any other text, so that a caller can tell a value it cannot read from
// one that is not there.
[[nodiscard]] std::optional<bool> ParseBoolean(std::string_view text) noexcept;

// A decimal integer with an optional sign, as a 32-bit value. Throws
// ConversionError for anything else (empty text, other characters, overflow).
[[nodiscard]] std::int32_t ParseInteger(std::string_view text);
}  // namespace pellora::ascii
