#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pellora
{
// The one directory matching H/.mozilla/firefox/*.default/ (without the
// trailing "/"). Empty when no directory or more than one matches, so a user
// with several default profiles is left alone. Hidden names do not match.
std::optional<std::string> FindFirefoxProfile(const std::string& homeDirectory);

// Every Firefox profile directory whose certificate database receives the
// authority: the single "*.default" profile above, then the profiles listed
// in "profiles.ini" of the Debian, snap and flatpak Firefox directories below
// the home directory. Only existing directories, each once however many ways
// it was found (compared after resolving links and ".."), in that order.
std::vector<std::string> FindFirefoxProfiles(const std::string& homeDirectory);
}  // namespace pellora
