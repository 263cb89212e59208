#pragma once

#include <string>
#include <string_view>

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

// Looks the origin's key up in both lists (allow list first; a key without a
// host is never allowed by it). Never fails: any failure reads as NotListed.
// Safe to call from any thread.
SitePermission GetSitePermission(std::string_view origin);
}  // namespace pellora
