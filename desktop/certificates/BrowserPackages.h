#pragma once

#include <string_view>

// The browser packages whose certificate databases receive the local
// authority, each with the name the user is shown. One table, so that a
// browser packaged anew is one line here.
namespace pellora::certificates
{
enum class BrowserStore
{
    NssDatabase,      // one NSS database directory, shared by the package's profiles
    FirefoxProfiles,  // a Firefox directory whose profiles.ini lists profiles, each with its own database
};

struct BrowserPackage
{
    std::string_view Name;  // shown to the user
    BrowserStore Store;
    std::string_view Location;  // below the home directory, beginning with "/"
};

inline constexpr std::string_view kDebianFirefoxName = "Firefox";
inline constexpr std::string_view kDebianFirefoxLocation = "/.mozilla/firefox";

// Snaps and Flatpaks keep their browser's home apart from the user's, so each
// has a database of its own. Newer Firefox Flatpaks follow the XDG layout
// (config/mozilla/firefox, profiles.ini beside the profiles as before); a
// profile moved from the older layout may still be listed there.
inline constexpr BrowserPackage kBrowserPackages[] = {
    {"Chrome and Chromium", BrowserStore::NssDatabase, "/.pki/nssdb"},
    {"Chromium (snap)", BrowserStore::NssDatabase, "/snap/chromium/current/.pki/nssdb"},
    {"Brave (snap)", BrowserStore::NssDatabase, "/snap/brave/current/.pki/nssdb"},
    {"Opera (snap)", BrowserStore::NssDatabase, "/snap/opera/current/.pki/nssdb"},
    {"Chromium (Flatpak)", BrowserStore::NssDatabase, "/.var/app/org.chromium.Chromium/.pki/nssdb"},
    {"Brave (Flatpak)", BrowserStore::NssDatabase, "/.var/app/com.brave.Browser/.pki/nssdb"},
    {kDebianFirefoxName, BrowserStore::FirefoxProfiles, kDebianFirefoxLocation},
    {"Firefox (snap)", BrowserStore::FirefoxProfiles, "/snap/firefox/common/.mozilla/firefox"},
    {"Firefox (Flatpak)", BrowserStore::FirefoxProfiles, "/.var/app/org.mozilla.firefox/.mozilla/firefox"},
    {"Firefox (Flatpak)", BrowserStore::FirefoxProfiles, "/.var/app/org.mozilla.firefox/config/mozilla/firefox"},
};
}  // namespace pellora::certificates
