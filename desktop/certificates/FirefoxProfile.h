#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellora
{
// The one directory matching H/.mozilla/firefox/*.default/ (without the
// trailing "/"). Empty when no directory or more than one matches, so a user
// with several default profiles is left alone. Hidden names do not match.
std::optional<std::string> FindFirefoxProfile(const std::string& homeDirectory);

struct FirefoxProfile
{
    std::string_view Browser;  // the package's name in the browser table
    std::string Name;          // as profiles.ini names it
    std::string Directory;
};

// Every Firefox profile whose certificate database receives the authority:
// the single "*.default" profile above (named after what follows the first
// "." in its directory's name), then the profiles listed in
// "profiles.ini" of each Firefox directory of the browser table, in the
// table's order. Only existing directories, each once however many ways it
// was found (compared after resolving links and ".."), in that order.
std::vector<FirefoxProfile> FindFirefoxProfiles(const std::string& homeDirectory);
}  // namespace pellora
