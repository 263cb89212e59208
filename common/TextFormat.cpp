/*
 * Builds a message in one pass over the pattern, so inserted text is not scanned again.
 */
#include "common/TextFormat.h"

#include <cstddef>

namespace pellora
{
std::string FormatText(std::string_view pattern, std::initializer_list<std::string_view> arguments)
{
    std::string text;
    text.reserve(pattern.size());
    for (std::size_t at = 0; at < pattern.size(); ++at) {
        const char c = pattern[at];
        // Only one digit counts: "%12" is the first argument followed by "2".
        if (c == '%' && at + 1 < pattern.size() && pattern[at + 1] >= '1' && pattern[at + 1] <= '9') {
            const auto index = static_cast<std::size_t>(pattern[at + 1] - '1');
            if (index < arguments.size()) {
                text += *(arguments.begin() + index);
                // Skips the digit; the loop's own step passes the '%'.
                ++at;
                continue;
            }
        }
        text += c;
    }
    return text;
}
}  // namespace pellora
