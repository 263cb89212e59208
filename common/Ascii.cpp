/*
 * Trims, compares and converts ASCII text without consulting the locale. The trimming functions
 * copy nothing: they return views of the caller's characters, which must outlive the result.
 * ParseBoolean trims its input and reports an unknown word as an empty optional, while
 * ParseInteger accepts no blanks and throws ConversionError.
 */
#include "common/Ascii.h"

#include <algorithm>
#include <limits>

#include "common/Error.h"

namespace pellora::ascii
{
namespace
{
std::string_view TrimAny(std::string_view text, std::string_view blanks) noexcept
{
    const std::size_t first = text.find_first_not_of(blanks);
    // Empty or all-blank text has no first character to keep; substr would throw on npos, which
    // ends the program in a noexcept function.
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}
}  // namespace

std::string ToLower(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower) {
        c = ToLower(c);
    }
    return lower;
}

bool EqualsIgnoringCase(std::string_view left, std::string_view right) noexcept
{
    // Passing both end iterators makes texts of different lengths unequal instead of reading past
    // the shorter one.
    return std::equal(left.begin(), left.end(), right.begin(), right.end(),
                      [](char a, char b) { return ToLower(a) == ToLower(b); });
}

std::string_view Trim(std::string_view text) noexcept
{
    return TrimAny(text, " \t\r\n");
}

std::string_view TrimBlanksAndControls(std::string_view text) noexcept
{
    const auto isBlankOrControl = [](char c) {
        // Where char is signed, bytes from 128 up would be negative and count as controls without
        // the cast.
        return static_cast<unsigned char>(c) <= ' ';
    };
    while (!text.empty() && isBlankOrControl(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isBlankOrControl(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

std::string_view TrimSpaces(std::string_view text) noexcept
{
    return TrimAny(text, " ");
}

std::optional<bool> ParseBoolean(std::string_view text) noexcept
{
    const std::string_view word = Trim(text);
    for (const std::string_view yes : {"true", "yes", "1"}) {
        if (EqualsIgnoringCase(word, yes)) {
            return true;
        }
    }
    for (const std::string_view no : {"false", "no", "0"}) {
        if (EqualsIgnoringCase(word, no)) {
            return false;
        }
    }
    return std::nullopt;
}

std::int32_t ParseInteger(std::string_view text)
{
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // Catches a lone sign as well as empty text.
    if (digits.empty()) {
        throw ConversionError(std::string(text));
    }
    // Accumulate as a negative number so that the lowest value fits too.
    constexpr std::int64_t kLowest = std::numeric_limits<std::int32_t>::min();
    std::int64_t value = 0;
    for (const char c : digits) {
        if (!IsDigit(c)) {
            throw ConversionError(std::string(text));
        }
        value = value * 10 - (c - '0');
        // Checking after each digit stops long input well before the 64-bit value could overflow.
        if (value < kLowest) {
            throw ConversionError(std::string(text));
        }
    }
    if (!negative) {
        value = -value;
        // "2147483648" passes the check in the loop as -2147483648, but negated it is one above
        // the maximum.
        if (value > std::numeric_limits<std::int32_t>::max()) {
            throw ConversionError(std::string(text));
        }
    }
    return static_cast<std::int32_t>(value);
}
}  // namespace pellora::ascii
