#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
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

// What of a page's address (an origin, or a line of a list) makes its site.
struct SiteAddress
{
    // In lower case; empty when the text names no scheme.
    std::string Scheme;
    // In lower case without trailing dots. An IPv6 literal keeps its brackets,
    // so that "[::1]:8443" (port 8443) and "[::1:8443]" (no port) stay apart.
    std::string Host;
    // When the text names one, as written (0 and default ports included).
    std::optional<std::int32_t> Port;
};

// The address of an origin: the scheme, user information, path, query and
// fragment are cut off, and blanks and control characters around it. Throws
// ConversionError for a port that is not a number.
SiteAddress ParseSiteAddress(std::string_view origin);

// The site key of an address: the host, with ":" and the port when it names
// one other than 0 and the scheme's default (80 for http and ws, 443 for https
// and wss): "shop.example", "localhost:8080", "[::1]:8443".
std::string SiteKeyOf(const SiteAddress& address);

// SiteKeyOf(ParseSiteAddress(origin)). Throws ConversionError for a port that
// is not a number.
std::string BuildSiteKey(std::string_view origin);

// False for a key that names no site: empty, or "null" (the origin of
// sandboxed frames and local file pages). Such a key may be allowed once but
// is never remembered.
bool SiteKeyHasHost(std::string_view key);

// Looks the origin's key up: the administrators' block list in the policy
// directory refuses whatever the user's lists say, their allow list allows;
// then the user's lists (allow list first; a key without a host is never
// allowed by an allow list). Lines are read as ReadSiteListLine reads them. A
// site on no list is NotListed, or Blocked when the setting AskUnknownSites is
// False or the policy cannot say what it is. Never fails: a failure
// to read the user's lists reads as not listed there. Safe to call from any
// thread.
SitePermission GetSitePermission(std::string_view origin,
                                 const std::filesystem::path& policyDirectory = constants::kPolicyDirectory);

// What is wrong with the administrators' policy.conf, in whole sentences for
// the user (PolicyProblem with AskUnknownSites, whose safe value lets only
// listed sites print); nothing when it is missing or reads well. For the tray's
// status; reads the file afresh, never throws.
std::optional<std::string>
SitePolicyProblem(const std::filesystem::path& policyDirectory = constants::kPolicyDirectory);
}  // namespace pellora
