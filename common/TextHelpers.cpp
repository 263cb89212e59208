#include "common/TextHelpers.h"

#include <algorithm>
#include <limits>

#include "common/Error.h"

namespace pellora
{
namespace
{
bool IsAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The length of a URL scheme name at the start of the text followed by "://",
// or 0 when the text does not start with one.
std::size_t SchemePrefixLength(std::string_view text)
{
    if (text.empty() || !IsAsciiLetter(text.front())) {
        return 0;
    }
    std::size_t i = 1;
    while (i < text.size() &&
           (IsAsciiLetter(text[i]) || IsAsciiDigit(text[i]) || text[i] == '+' || text[i] == '-' || text[i] == '.')) {
        ++i;
    }
    if (text.substr(i, 3) != "://") {
        return 0;
    }
    return i + 3;
}

std::string_view CutQueryAndFragment(std::string_view text)
{
    return text.substr(0, text.find_first_of("?#"));
}
}  // namespace

std::string TrimSpaces(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        return {};
    }
    const std::size_t last = text.find_last_not_of(' ');
    return std::string(text.substr(first, last - first + 1));
}

std::string BoolToText(bool value)
{
    return value ? "true" : "false";
}

std::int32_t BytesToInteger(std::string_view bytes)
{
    if (bytes.size() != 4) {
        return 0;
    }
    std::uint32_t value = 0;
    for (std::size_t i = 4; i-- > 0;) {
        value = (value << 8U) | static_cast<unsigned char>(bytes[i]);
    }
    return static_cast<std::int32_t>(value);
}

std::string SpacesToUnderscores(std::string_view text)
{
    std::string result(text);
    std::replace(result.begin(), result.end(), ' ', '_');
    return result;
}

std::string GetURLPath(std::string_view text)
{
    if (!text.empty() && text.front() == '/') {
        return std::string(text);
    }
    if (text.find_first_of("/:") == std::string_view::npos) {
        return std::string(CutQueryAndFragment(text));
    }
    // What follows the scheme is the authority (user, password, host and port,
    // an IPv6 host in brackets included); none of these may hold "/", "?" or
    // "#", so the first of those ends it.
    const std::string_view rest = text.substr(SchemePrefixLength(text));
    const std::size_t authorityEnd = rest.find_first_of("/?#");
    if (authorityEnd == std::string_view::npos || rest[authorityEnd] != '/') {
        return "/";
    }
    return std::string(CutQueryAndFragment(rest.substr(authorityEnd)));
}

std::int32_t ParseInteger(std::string_view text)
{
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) {
        throw ConversionError(std::string(text));
    }
    // Accumulate as a negative number so that the lowest value fits too.
    constexpr std::int64_t kLowest = std::numeric_limits<std::int32_t>::min();
    std::int64_t value = 0;
    for (const char c : digits) {
        if (!IsAsciiDigit(c)) {
            throw ConversionError(std::string(text));
        }
        value = value * 10 - (c - '0');
        if (value < kLowest) {
            throw ConversionError(std::string(text));
        }
    }
    if (!negative) {
        value = -value;
        if (value > std::numeric_limits<std::int32_t>::max()) {
            throw ConversionError(std::string(text));
        }
    }
    return static_cast<std::int32_t>(value);
}

int CompareByLeadingNumber(const std::vector<std::string>& lines, std::size_t first, std::size_t second)
{
    const auto leadingNumber = [&lines](std::size_t index) -> std::int64_t {
        const std::string& line = lines.at(index);
        return ParseInteger(std::string_view(line).substr(0, line.find(',')));
    };
    const std::int64_t difference = leadingNumber(first) - leadingNumber(second);
    // The difference of two 32-bit values may not fit; only its sign matters.
    return static_cast<int>(
        std::clamp<std::int64_t>(difference, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}
}  // namespace pellora
