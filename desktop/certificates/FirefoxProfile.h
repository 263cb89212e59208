#pragma once

#include <optional>
#include <string>

namespace pellora
{
// The Firefox profile whose certificate database receives the authority: the
// one directory matching H/.mozilla/firefox/*.default/ (without the trailing
// "/"). Empty when no directory or more than one matches, so a user with
// several default profiles is left alone. Hidden names do not match.
std::optional<std::string> FindFirefoxProfile(const std::string& homeDirectory);
}  // namespace pellora
