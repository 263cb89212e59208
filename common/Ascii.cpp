#include "common/Ascii.h"

#include <algorithm>

namespace pellora::ascii
{
namespace
{
std::string_view TrimAny(std::string_view text, std::string_view blanks) noexcept
{
    const std::size_t first = text.find_first_not_of(blanks);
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
    return std::equal(left.begin(), left.end(), right.begin(), right.end(),
                      [](char a, char b) { return ToLower(a) == ToLower(b); });
}

std::string_view Trim(std::string_view text) noexcept
{
    return TrimAny(text, " \t\r\n");
}

std::string_view TrimSpaces(std::string_view text) noexcept
{
    return TrimAny(text, " ");
}
}  // namespace pellora::ascii
