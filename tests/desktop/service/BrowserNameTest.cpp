#include "desktop/service/BrowserName.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

// The name a refusal is told under: the browser and how it was installed, or
// else the program's command name, always safe to show.
namespace pellora
{
namespace
{
struct NameCase
{
    std::string FlatpakApp;
    std::string Executable;
    std::string Command;
    std::string Expected;
};

TEST(BrowserNameTest, NamesKnownBrowsersByInstallationAndOthersByTheirCommand)
{
    const std::vector<NameCase> cases = {
        {"", "/snap/firefox/4336/usr/lib/firefox/firefox", "firefox", "Firefox (snap)"},
        {"org.mozilla.firefox", "/app/lib/firefox/firefox", "firefox-bin", "Firefox (Flatpak)"},
        {"", "/usr/lib/firefox/firefox", "firefox", "Firefox"},
        {"", "/usr/lib/firefox-esr/firefox-esr", "firefox-esr", "Firefox"},
        {"", "/usr/lib64/firefox/firefox", "firefox", "Firefox"},
        {"", "/snap/chromium/2890/usr/lib/chromium-browser/chrome", "chrome", "Chromium (snap)"},
        {"org.chromium.Chromium", "/app/chromium/chrome", "chrome", "Chromium (Flatpak)"},
        {"", "/usr/lib/chromium/chromium", "chromium", "Chromium"},
        {"", "/usr/lib/chromium-browser/chromium-browser", "chromium-browse", "Chromium"},
        {"", "/opt/google/chrome/chrome", "chrome", "Google Chrome"},
        {"", "/opt/google/chrome-beta/chrome", "chrome", "Google Chrome"},
        {"", "/snap/brave/470/opt/brave.com/brave/brave", "brave", "Brave (snap)"},
        {"com.brave.Browser", "/app/brave/brave", "brave", "Brave (Flatpak)"},
        {"", "/opt/brave.com/brave/brave", "brave", "Brave"},
        {"", "/snap/opera/3000/usr/lib/x86_64-linux-gnu/opera/opera", "opera", "Opera (snap)"},
        {"", "/usr/lib/x86_64-linux-gnu/opera/opera", "opera", "Opera"},
        {"", "/opt/microsoft/msedge/msedge", "msedge", "Microsoft Edge"},
        // A browser updated while it runs: its old file is gone.
        {"", "/usr/lib/firefox/firefox (deleted)", "firefox", "Firefox"},
        // Inside a sandbox the path is the sandbox's own, whatever it looks like.
        {"org.example.Spoof", "/usr/lib/firefox/firefox", "spoof", "spoof"},
        // Neither a known path nor a known application: the command as it is.
        {"", "/usr/bin/python3.11", "python3", "python3"},
        {"", "", "curl", "curl"},
        {"", "/home/user/firefox/firefox", "firefox", "firefox"},
    };
    for (const NameCase& c : cases) {
        EXPECT_EQ(BrowserName({.Pid = 1, .Command = c.Command, .Executable = c.Executable, .FlatpakApp = c.FlatpakApp}),
                  c.Expected)
            << c.FlatpakApp << " " << c.Executable;
    }
}

TEST(BrowserNameTest, ShowsACommandAsPrintableAsciiWithoutMarkup)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"tests_service", "tests_service"}, {"a\tb\nc\x1b[31m", "a?b?c?[31m"},
        {"<b>x</b>&amp;", "?b?x?/b??amp;"}, {"caf\xc3\xa9", "caf??"},
        {"  spaced  ", "spaced"},           {std::string(100, 'x'), std::string(kMaxShownCommandLength, 'x')},
        {"", std::string(kUnknownProgram)}, {" \t ", std::string(kUnknownProgram)},
    };
    for (const auto& [command, expected] : cases) {
        EXPECT_EQ(ShownCommand(command), expected) << command;
    }
}
}  // namespace
}  // namespace pellora
