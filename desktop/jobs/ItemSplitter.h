#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pellora
{
// Splits a text into items at the separator. An item that starts with a
// double quote runs to the next double quote that is not doubled (or to the
// end); the enclosing quotes are dropped and each "" inside becomes ", so a
// quoted item may hold the separator. Any other item runs to the next
// separator. Empty text gives no items; a separator at the very end adds an
// empty last item: "a||b" gives a, "", b; "|b" gives "", b; "a|" gives a, "".
std::vector<std::string> SplitItems(std::string_view text, char separator);
}  // namespace pellora
