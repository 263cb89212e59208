#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Small text and byte helpers shared by the protocol and job readers.
namespace pellora
{
// Removes leading and trailing spaces (code 32) only; tabs and line breaks stay.
std::string TrimSpaces(std::string_view text);

// "true" or "false".
std::string BoolToText(bool value);

// Exactly four bytes, least significant first, as a signed 32-bit integer;
// any other number of bytes gives 0.
std::int32_t BytesToInteger(std::string_view bytes);

// Every space replaced by "_".
std::string SpacesToUnderscores(std::string_view text);

// The path of a request target or URL: a text starting with "/" as it stands,
// otherwise the path part of the URL ("/" when it has none).
std::string GetURLPath(std::string_view text);

// A decimal integer with an optional sign, as a 32-bit value. Throws
// ConversionError for anything else (empty text, other characters, overflow).
std::int32_t ParseInteger(std::string_view text);

// Compares two lines by the integer before their first comma (first minus
// second). Throws ConversionError when that field is not an integer.
int CompareByLeadingNumber(const std::vector<std::string>& lines, std::size_t first, std::size_t second);
}  // namespace pellora
