#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pellora
{
// True when one of the arguments names the option. An argument is an option
// when it is longer than one character and starts with "-"; with "--" the text
// from the first "=" on is a value and is cut off. Letter case counts.
bool HasOption(const std::vector<std::string>& arguments, std::string_view name);

// The desktop program's verbs.
bool HasVersionVerb(const std::vector<std::string>& arguments);
bool HasReinstallCertificatesVerb(const std::vector<std::string>& arguments);
// The watchdog's start: wait for the user's running program rather than open its window.
bool HasWaitForInstanceOption(const std::vector<std::string>& arguments);
}  // namespace pellora
