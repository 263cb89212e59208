/*
 * Checks how Firefox profiles are found below a home directory, using directory trees built in
 * temporary directories. FindFirefoxProfile looks for a "*.default" directory and gives a result
 * only when exactly one exists. FindFirefoxProfiles gathers profiles from four places, the plain,
 * the snap and two Flatpak layouts, with the help of the profiles.ini in them; the tests fix its
 * order, its names and its removal of duplicates.
 */
#include "desktop/certificates/FirefoxProfile.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/TemporaryDirectory.h"

namespace pellora
{
namespace
{
namespace fs = std::filesystem;

TEST(FirefoxProfileTest, OnlyASingleDefaultProfileIsChosen)
{
    const struct
    {
        const char* Home;  // below the temporary directory
        // A trailing slash asks for a directory, anything else for an empty file.
        std::vector<std::string> Entries;
        // Relative to the Firefox directory; nullopt means that no profile may be chosen.
        std::optional<std::string> Expected;
    } cases[] = {
        {"plain", {}, std::nullopt},
        {"plain", {"ab12.default/"}, "ab12.default"},
        {"plain", {"ab12.default/", "cd34.default/"}, std::nullopt},
        {"plain", {"ab12.default-release/"}, std::nullopt},
        {"plain", {"ab12.default-release/", "cd34.default/"}, "cd34.default"},
        {"plain", {"ab12.default"}, std::nullopt},  // a file, not a profile
        {"plain", {".hidden.default/"}, std::nullopt},
        // The home directory's name is taken literally, not as a pattern.
        {"with space [x]*", {"ab12.default/"}, "ab12.default"},
    };
    for (const auto& item : cases) {
        // Each case gets its own directory, so no entry of an earlier case can count as a second
        // default.
        const test::TemporaryDirectory directory;
        const fs::path home = directory / item.Home;
        const fs::path profiles = home / ".mozilla/firefox";
        fs::create_directories(profiles);
        for (const std::string& entry : item.Entries) {
            if (entry.back() == '/') {
                fs::create_directory(profiles / entry);
            } else {
                test::WriteFile(profiles / entry, "");
            }
        }
        std::optional<std::string> expected;
        if (item.Expected) {
            expected = (profiles / *item.Expected).string();
        }
        EXPECT_EQ(FindFirefoxProfile(home.string()), expected) << item.Home << " " << item.Entries.size();
    }
}

TEST(FirefoxProfileTest, HomeWithPatternCharactersMatchesNoOtherHome)
{
    const test::TemporaryDirectory directory;
    fs::create_directories(directory / "hx/.mozilla/firefox/ab12.default");
    // Read as a pattern, "h?" would also match hx, which has a profile. The real h? exists but has
    // none, so the result must be empty.
    fs::create_directories(directory / "h?");
    EXPECT_EQ(FindFirefoxProfile((directory / "h?").string()), std::nullopt);
}
TEST(FirefoxProfileTest, ProfilesOfEveryFirefoxAreFoundOnceInOrder)
{
    const test::TemporaryDirectory home;
    // The order of these four is also the order in which their profiles are expected.
    const fs::path debian = home / ".mozilla/firefox";
    const fs::path snap = home / "snap/firefox/common/.mozilla/firefox";
    const fs::path flatpak = home / ".var/app/org.mozilla.firefox/.mozilla/firefox";
    const fs::path xdgFlatpak = home / ".var/app/org.mozilla.firefox/config/mozilla/firefox";
    for (const fs::path& profile :
         {debian / "ab12.default", debian / "cd34.default-release", home / "elsewhere/work", snap / "ef56.default",
          flatpak / "gh78.default-release", xdgFlatpak / "ij90.default-release"}) {
        fs::create_directories(profile);
    }
    // The "*.default" profile is listed again, once plainly and once by a
    // detour; a listed profile that is gone is left out.
    test::WriteFile(debian / "profiles.ini", "[Profile0]\nIsRelative=1\nPath=cd34.default-release\n"
                                             "[Profile1]\nIsRelative=1\nPath=ab12.default\n"
                                             "[Profile2]\nIsRelative=0\nPath=" +
                                                 (home / "elsewhere/work/").string() +
                                                 "\n"
                                                 "[Profile3]\nIsRelative=1\nPath=gone.default\n"
                                                 "[Profile4]\nIsRelative=1\nPath=../firefox/ab12.default\n");
    test::WriteFile(snap / "profiles.ini", "[Profile0]\nIsRelative=1\nPath=ef56.default\n");
    test::WriteFile(flatpak / "profiles.ini", "[Profile0]\nIsRelative=1\nPath=gh78.default-release\n");
    // A profile the newer layout took over from the older one is found once.
    test::WriteFile(xdgFlatpak / "profiles.ini",
                    "[Profile0]\nName=default-release\nIsRelative=1\nPath=ij90.default-release\n"
                    "[Profile1]\nName=old\nIsRelative=0\nPath=" +
                        (flatpak / "gh78.default-release").string() + "\n");

    // In the plain layout ab12.default comes first, named "default", although the file lists it as
    // Profile1. The other two follow in file order, named after their last path component since
    // they have no Name key, and work loses its trailing slash. Profile4 leads back to
    // ab12.default by way of ../firefox, so it adds nothing. gh78 is reached twice and keeps its
    // first entry, not the name "old"; ij90 takes its Name key.
    const std::vector<std::string> expected = {
        "Firefox, default, " + (debian / "ab12.default").string(),
        "Firefox, cd34.default-release, " + (debian / "cd34.default-release").string(),
        "Firefox, work, " + (home / "elsewhere/work").string(),
        "Firefox (snap), ef56.default, " + (snap / "ef56.default").string(),
        "Firefox (Flatpak), gh78.default-release, " + (flatpak / "gh78.default-release").string(),
        "Firefox (Flatpak), default-release, " + (xdgFlatpak / "ij90.default-release").string(),
    };
    std::vector<std::string> found;
    // Joined into one line for each profile, so a single comparison covers browser, name,
    // directory and order.
    for (const FirefoxProfile& profile : FindFirefoxProfiles(home.Path().string())) {
        found.push_back(std::string(profile.Browser) + ", " + profile.Name + ", " + profile.Directory);
    }
    EXPECT_EQ(found, expected);
}

TEST(FirefoxProfileTest, NoFirefoxMeansNoProfiles)
{
    const test::TemporaryDirectory home;
    EXPECT_TRUE(FindFirefoxProfiles(home.Path().string()).empty());
    // Without a profiles.ini only a name ending in .default could be found, and this one ends in
    // -release.
    fs::create_directories(home / ".mozilla/firefox/ab12.default-release");  // not listed anywhere
    EXPECT_TRUE(FindFirefoxProfiles(home.Path().string()).empty());
}
}  // namespace
}  // namespace pellora
