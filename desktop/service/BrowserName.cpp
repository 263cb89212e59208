#include "desktop/service/BrowserName.h"

#include <array>

#include "common/Ascii.h"

namespace pellora
{
namespace
{
enum class Match
{
    FlatpakApp,  // the sandbox's application ID, exactly
    Path,        // the start of the executable's path, outside a Flatpak sandbox
};

struct KnownBrowser
{
    Match By;
    std::string_view Pattern;
    std::string_view Name;
};

// Flatpak paths are the sandbox's view (/app/...), which differs between
// applications and versions; the application ID does not. A snap's files stay
// under /snap/<name>/<revision>/ as the host sees them.
constexpr std::array kKnownBrowsers = {
    KnownBrowser{Match::FlatpakApp, "org.mozilla.firefox", "Firefox (Flatpak)"},
    KnownBrowser{Match::FlatpakApp, "org.chromium.Chromium", "Chromium (Flatpak)"},
    KnownBrowser{Match::FlatpakApp, "com.brave.Browser", "Brave (Flatpak)"},
    KnownBrowser{Match::FlatpakApp, "com.google.Chrome", "Google Chrome (Flatpak)"},
    KnownBrowser{Match::FlatpakApp, "com.microsoft.Edge", "Microsoft Edge (Flatpak)"},
    KnownBrowser{Match::FlatpakApp, "com.opera.Opera", "Opera (Flatpak)"},
    KnownBrowser{Match::Path, "/snap/firefox/", "Firefox (snap)"},
    KnownBrowser{Match::Path, "/snap/chromium/", "Chromium (snap)"},
    KnownBrowser{Match::Path, "/snap/brave/", "Brave (snap)"},
    KnownBrowser{Match::Path, "/snap/opera/", "Opera (snap)"},
    // firefox and firefox-esr, as distributions package them.
    KnownBrowser{Match::Path, "/usr/lib/firefox", "Firefox"},
    KnownBrowser{Match::Path, "/usr/lib64/firefox", "Firefox"},
    KnownBrowser{Match::Path, "/opt/firefox/", "Firefox"},
    // chromium (Debian) and chromium-browser (Ubuntu before the snap, Fedora).
    KnownBrowser{Match::Path, "/usr/lib/chromium", "Chromium"},
    KnownBrowser{Match::Path, "/usr/lib64/chromium-browser/", "Chromium"},
    // The vendors' packages, their beta and development channels included.
    KnownBrowser{Match::Path, "/opt/google/chrome", "Google Chrome"},
    KnownBrowser{Match::Path, "/opt/brave.com/brave", "Brave"},
    KnownBrowser{Match::Path, "/usr/lib/x86_64-linux-gnu/opera", "Opera"},
    KnownBrowser{Match::Path, "/opt/microsoft/msedge", "Microsoft Edge"},
};

bool Matches(const KnownBrowser& browser, const ClientProcess& process)
{
    if (browser.By == Match::FlatpakApp) {
        return process.FlatpakApp == browser.Pattern;
    }
    return process.FlatpakApp.empty() && process.Executable.starts_with(browser.Pattern);
}

bool IsShown(char c)
{
    return c >= ' ' && c <= '~' && c != '<' && c != '>' && c != '&';
}
}  // namespace

std::string BrowserName(const ClientProcess& process)
{
    for (const KnownBrowser& browser : kKnownBrowsers) {
        if (Matches(browser, process)) {
            return std::string(browser.Name);
        }
    }
    return ShownCommand(process.Command);
}

std::string ShownCommand(std::string_view command)
{
    std::string shown;
    for (const char c : ascii::Trim(command)) {
        shown += IsShown(c) ? c : '?';
    }
    shown = std::string(ascii::TrimSpaces(std::string_view(shown).substr(0, kMaxShownCommandLength)));
    return shown.empty() ? std::string(kUnknownProgram) : shown;
}
}  // namespace pellora
