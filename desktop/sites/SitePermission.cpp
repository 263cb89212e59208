#include "desktop/sites/SitePermission.h"

#include <optional>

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

bool IsBlankOrControl(char c)
{
    return static_cast<unsigned char>(c) <= ' ';
}

std::string_view TrimBlanksAndControls(std::string_view text)
{
    while (!text.empty() && IsBlankOrControl(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlankOrControl(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// The text after a ":" up to the next "/" (or the end).
std::string_view PortAfterColon(std::string_view afterColon)
{
    return afterColon.substr(0, afterColon.find('/'));
}
}  // namespace

std::string BuildSiteKey(std::string_view origin)
{
    std::string_view text = TrimBlanksAndControls(origin);
    if (text.starts_with("./")) {
        text.remove_prefix(2);
    }

    // The scheme is never part of the key.
    if (const std::size_t schemeEnd = text.find("://"); schemeEnd != npos) {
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
    if (text.starts_with('[')) {
        // An IPv6 literal: the host is what stands between the brackets.
        text.remove_prefix(1);
        const std::size_t close = text.find(']');
        host = text.substr(0, close);
        if (close != npos && text.substr(close + 1).starts_with(':')) {
            port = PortAfterColon(text.substr(close + 2));
            hasPort = true;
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

    std::string key = ascii::ToLower(host);
    if (hasPort) {
        // Port 0 is the same as no port; the number is written without
        // leading zeros.
        if (const std::int32_t number = ascii::ParseInteger(port); number != 0) {
            key += ':' + std::to_string(number);
        }
    }
    return key;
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
bool AllowListAllows(const std::vector<std::string>& allowed, const std::string& key)
{
    return SiteKeyHasHost(key) && SiteListContains(allowed, key);
}

// The user's own lists; any failure reads as not listed.
SitePermission UserListPermission(const std::string& key)
{
    try {
        const std::filesystem::path directory = GetSettingsDirectory();
        // Both lists are read (and so re-created when missing) before either is
        // consulted; the allow list wins when a key is in both.
        const std::vector<std::string> allowed = ReadSiteList(GetSiteListPath(directory, SiteList::White));
        const std::vector<std::string> blocked = ReadSiteList(GetSiteListPath(directory, SiteList::Black));
        if (AllowListAllows(allowed, key)) {
            return SitePermission::Allowed;
        }
        if (SiteListContains(blocked, key)) {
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
        if (SiteListContains(ReadSystemSiteList(GetSiteListPath(policyDirectory, SiteList::Black)), *key)) {
            return SitePermission::Blocked;
        }
        if (AllowListAllows(ReadSystemSiteList(GetSiteListPath(policyDirectory, SiteList::White)), *key)) {
            return SitePermission::Allowed;
        }
        if (const SitePermission user = UserListPermission(*key); user != SitePermission::NotListed) {
            return user;
        }
    }
    return ReadSettingBoolean(sites::kAskUnknownSitesKey, sites::kAskUnknownSitesDefault, policyDirectory)
               ? SitePermission::NotListed
               : SitePermission::Blocked;
}
}  // namespace pellora
