#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/Constants.h"

// Which web sites may use the program: the site key of a page's origin, looked
// up in the allow list "white_list" and the block list "black_list" of the
// settings directory.
namespace pellora
{
enum class SitePermission : int
{
    NotListed = 0,
    Allowed = 1,
    Blocked = 2,
};

// The host of an origin in lower case without trailing dots, with ":" and the
// port when it names one other than 0. Throws ConversionError for a port that
// is not a number.
std::string BuildSiteKey(std::string_view origin);

// False for a key that names no site: empty, or "null" (the origin of
// sandboxed frames and local file pages). Such a key may be allowed once but
// is never remembered.
bool SiteKeyHasHost(std::string_view key);

// Looks the origin's key up: the administrators' block list in the policy
// directory refuses whatever the user's lists say, their allow list allows;
// then the user's lists (allow list first; a key without a host is never
// allowed by an allow list). A site on no list is NotListed,
// or Blocked when the setting AskUnknownSites is False. Never fails: a failure
// to read the user's lists reads as not listed there. Safe to call from any
// thread.
SitePermission GetSitePermission(std::string_view origin,
                                 const std::filesystem::path& policyDirectory = constants::kPolicyDirectory);
}  // namespace pellora
