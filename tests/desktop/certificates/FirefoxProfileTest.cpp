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
        std::vector<std::string> Entries;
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
    fs::create_directories(directory / "h?");
    EXPECT_EQ(FindFirefoxProfile((directory / "h?").string()), std::nullopt);
}
}  // namespace
}  // namespace pellora
