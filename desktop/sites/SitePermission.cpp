#include "desktop/sites/SitePermission.h"

#include <optional>
#include <span>

#include "common/Ascii.h"
#include "common/Policy.h"
#include "common/UserAccount.h"
#include "desktop/sites/SiteConstants.h"
#include "desktop/sites/SiteLists.h"

namespace pellora
{
namespace
{
constexpr auto npos = std::string_view::npos;

// What the origin of a sandboxed frame or a local file page reduces to.
constexpr std::string_view kOpaqueOriginKey = "null";

// The text after a ":" up to the next "/" (or the end).
std::string_view PortAfterColon(std::string_view afterColon)
{
    return afterColon.substr(0, afterColon.find('/'));
}

// The port a scheme's addresses have when they name none; 0 for others.
std::int32_t DefaultPort(std::string_view scheme)
{
    if (scheme == "http" || scheme == "ws") {
        return 80;
    }
    if (scheme == "https" || scheme == "wss") {
        return 443;
    }
    return 0;
}
}  // namespace

SiteAddress ParseSiteAddress(std::string_view origin)
{
    std::string_view text = ascii::TrimBlanksAndControls(origin);
    if (text.starts_with("./")) {
        text.remove_prefix(2);
    }

    SiteAddress address;
    if (const std::size_t schemeEnd = text.find("://"); schemeEnd != npos) {
        address.Scheme = ascii::ToLower(text.substr(0, schemeEnd));
        text.remove_prefix(schemeEnd + 3);
    } else if (text.starts_with("//")) {
        text.remove_prefix(2);
    }

    // User information ends at an "@" before the first "/".
    const std::size_t at = text.find('@');
    if (at != npos && at < text.find('/')) {
        text.remove_prefix(at + 1);
    }

    text = text.substr(0, text.find_first_of("?#"));

    std::string_view host;
    std::string_view port;
    bool hasPort = false;
    bool bracketed = false;
    std::string_view close;
    if (text.starts_with('[')) {
        bracketed = true;
        // An IPv6 literal. Its brackets stay in the key: without them
        // "[::1]:8443" and "[::1:8443]" would be one site.
        text.remove_prefix(1);
        const std::size_t end = text.find(']');
        if (end == npos) {
            // Never closed: kept so, which no closed literal can equal.
            host = text.substr(0, text.find('/'));
        } else {
            host = text.substr(0, end);
            close = "]";
            if (text.substr(end + 1).starts_with(':')) {
                port = PortAfterColon(text.substr(end + 2));
                hasPort = true;
            }
        }
    } else {
        const std::size_t hostEnd = text.find_first_of(":/");
        host = text.substr(0, hostEnd);
        if (hostEnd != npos && text[hostEnd] == ':') {
            port = PortAfterColon(text.substr(hostEnd + 1));
            hasPort = true;
        }
    }
    // "shop.example." names the same host as "shop.example" (the root of the
    // name space written out): without this, a blocked site would be served
    // under its fully qualified name.
    while (host.ends_with('.')) {
        host.remove_suffix(1);
    }

    address.Host = ascii::ToLower(host);
    if (bracketed && !host.empty()) {
        address.Host = "[" + address.Host + std::string(close);
    }
    if (hasPort) {
        address.Port = ascii::ParseInteger(port);
    }
    return address;
}

std::string SiteKeyOf(const SiteAddress& address)
{
    std::string key = address.Host;
    // Port 0 is the same as no port, and so is the scheme's own port, which
    // browsers leave out of an origin; the number is written without leading
    // zeros.
    if (address.Port && *address.Port != 0 && *address.Port != DefaultPort(address.Scheme)) {
        key += ':' + std::to_string(*address.Port);
    }
    return key;
}

std::string BuildSiteKey(std::string_view origin)
{
    return SiteKeyOf(ParseSiteAddress(origin));
}

bool SiteKeyHasHost(std::string_view key)
{
    return !key.empty() && !ascii::EqualsIgnoringCase(key, kOpaqueOriginKey);
}

namespace
{
// A key without a host stands for every sandboxed frame and local file page
// at once: an allow entry for it (left from older versions or written by hand)
// would let all of them print for good, so no allow list lets it through.
bool AllowListAllows(const std::filesystem::path& file, const std::vector<std::string>& allowed, const std::string& key)
{
    return SiteKeyHasHost(key) && SiteListNames(file, allowed, SiteList::Allow, key);
}

// The user's own lists; any failure reads as not listed.
SitePermission UserListPermission(const std::string& key)
{
    try {
        const std::filesystem::path directory = GetSettingsDirectory();
        const std::filesystem::path white = GetSiteListPath(directory, SiteList::Allow);
        const std::filesystem::path black = GetSiteListPath(directory, SiteList::Block);
        // Both lists are read (and so re-created when missing) before either is
        // consulted; the allow list wins when a key is in both.
        const std::vector<std::string> allowed = ReadSiteList(white);
        const std::vector<std::string> blocked = ReadSiteList(black);
        if (AllowListAllows(white, allowed, key)) {
            return SitePermission::Allowed;
        }
        if (SiteListNames(black, blocked, SiteList::Block, key)) {
            return SitePermission::Blocked;
        }
    } catch (...) {
        // A lookup must never disturb a connection or a job.
    }
    return SitePermission::NotListed;
}
}  // namespace

SitePermission GetSitePermission(std::string_view origin, const std::filesystem::path& policyDirectory)
{
    std::optional<std::string> key;
    try {
        key = BuildSiteKey(origin);
    } catch (...) {
        // No key: on no list, so only the question (or its absence) decides.
    }
    if (key) {
        // The administrators' block list comes first, so no list of the user's
        // can let a site through that the machine's policy refuses.
        const std::filesystem::path black = GetSiteListPath(policyDirectory, SiteList::Block);
        if (SiteListNames(black, ReadSystemSiteList(black), SiteList::Block, *key)) {
            return SitePermission::Blocked;
        }
        const std::filesystem::path white = GetSiteListPath(policyDirectory, SiteList::Allow);
        if (AllowListAllows(white, ReadSystemSiteList(white), *key)) {
            return SitePermission::Allowed;
        }
        if (const SitePermission user = UserListPermission(*key); user != SitePermission::NotListed) {
            return user;
        }
    }
    return ReadSetting(settings::kAskUnknownSites, {.PolicyDirectory = policyDirectory}) ? SitePermission::NotListed
                                                                                         : SitePermission::Blocked;
}

std::optional<std::string> SitePolicyProblem(const std::filesystem::path& policyDirectory)
{
    return PolicyProblem(policyDirectory, std::span(&settings::kAskUnknownSites, 1));
}
}  // namespace pellora
