#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace pellora
{
// Fills the placeholders %1 to %9 of a whole-sentence message with the
// arguments, first to ninth, as QString::arg does in Qt code, so that each
// message reads as one sentence where it is defined. An argument is put in as
// it stands and never read for placeholders itself; a placeholder without an
// argument, and any other '%', stays as written.
[[nodiscard]] std::string FormatText(std::string_view pattern, std::initializer_list<std::string_view> arguments);
}  // namespace pellora
