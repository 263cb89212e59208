/*
 * Feeds profiles.ini texts to ReadProfilesIni and checks which profiles come back, in what order
 * and under what name. Each text is written into a temporary Firefox directory, against which
 * relative paths are resolved. A file that is missing or cannot be read gives an empty list, not
 * an error.
 */
#include "desktop/certificates/ProfilesIni.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/TemporaryDirectory.h"

namespace pellora
{
namespace
{
namespace fs = std::filesystem;

TEST(ProfilesIniTest, ListsTheProfileSectionsAsFirefoxReadsThem)
{
    // "@" stands for the Firefox directory in the expected paths.
    const struct
    {
        const char* Name;
        const char* Text;
        // In file order, not by section number: Profile1 precedes Profile0 in the first case.
        // IsRelative=1 joins Path to the Firefox directory; without it Path must be absolute, or
        // the section is dropped. A trailing slash is removed.
        std::vector<std::string> Expected;
    } cases[] = {
        {"modern Firefox",
         "[Install4F96D1932A9F858E]\nDefault=ab12.default-release\nLocked=1\n\n"
         "[Profile1]\nName=default\nIsRelative=1\nPath=cd34.default\nDefault=1\n\n"
         "[Profile0]\nName=default-release\nIsRelative=1\nPath=ab12.default-release\n\n"
         "[General]\nStartWithLastProfile=1\nVersion=2\n",
         {"@/cd34.default", "@/ab12.default-release"}},
        {"absolute path", "[Profile0]\nName=work\nIsRelative=0\nPath=/srv/profiles/work/\n", {"/srv/profiles/work"}},
        {"IsRelative missing means absolute", "[Profile0]\nPath=/srv/p\n", {"/srv/p"}},
        {"relative path without IsRelative=1 is unusable", "[Profile0]\nIsRelative=0\nPath=ab12.default\n", {}},
        {"nested relative path",
         "[Profile0]\nIsRelative=1\nPath=Profiles/ab12.default-release\n",
         {"@/Profiles/ab12.default-release"}},
        {"byte order mark, comments, blanks and CR LF",
         "\xEF\xBB\xBF[Profile0]\r\n; written by hand\r\n  IsRelative = 1 \r\nPath= ab12.x \r\n",
         {"@/ab12.x"}},
        {"section without Path", "[Profile0]\nName=empty\nIsRelative=1\n[Profile1]\nIsRelative=1\nPath=b\n", {"@/b"}},
        {"empty Path", "[Profile0]\nIsRelative=1\nPath=\n", {}},
        {"only Profile sections count", "[General]\nPath=/etc\n[Install1]\nPath=/usr\n[profile0]\nPath=/var\n", {}},
        {"keys outside any section", "Path=/etc\nIsRelative=0\n", {}},
        {"empty file", "", {}},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.Name);
        const test::TemporaryDirectory firefox;
        test::WriteFile(firefox / "profiles.ini", item.Text);
        std::vector<std::string> expected;
        for (const std::string& path : item.Expected) {
            // Replaces the marker by the real directory: "@/b" becomes the temporary path followed
            // by "/b". Other paths stay as they are.
            expected.push_back(path[0] == '@' ? firefox.Path().string() + path.substr(1) : path);
        }
        std::vector<std::string> directories;
        for (const ListedProfile& profile : ReadProfilesIni(firefox.Path().string())) {
            // Only directories are compared here; names have a test of their own.
            directories.push_back(profile.Directory);
        }
        EXPECT_EQ(directories, expected);
    }
}

// The name the trust report shows: Firefox's own, else the directory's.
TEST(ProfilesIniTest, ProfilesAreNamedAsTheProfileManagerNamesThem)
{
    const test::TemporaryDirectory firefox;
    test::WriteFile(firefox / "profiles.ini", "[Profile0]\nName=Work stuff\nIsRelative=1\nPath=ab12.work\n"
                                              "[Profile1]\nIsRelative=1\nPath=nested/cd34.default-release/\n");
    const std::vector<ListedProfile> profiles = ReadProfilesIni(firefox.Path().string());
    // Stops the test before the entries are indexed.
    ASSERT_EQ(profiles.size(), 2U);
    EXPECT_EQ(profiles[0].Name, "Work stuff");
    // Without a Name key the last path component serves, here taken from
    // nested/cd34.default-release/ with its closing slash ignored.
    EXPECT_EQ(profiles[1].Name, "cd34.default-release");
}

TEST(ProfilesIniTest, MissingOrUnreadableFileListsNothing)
{
    const test::TemporaryDirectory firefox;
    EXPECT_TRUE(ReadProfilesIni(firefox.Path().string()).empty());
    // A directory in the file's place cannot be read as text, even by root.
    fs::create_directory(firefox / "profiles.ini");
    EXPECT_TRUE(ReadProfilesIni(firefox.Path().string()).empty());
    EXPECT_TRUE(ReadProfilesIni((firefox / "missing").string()).empty());
}
}  // namespace
}  // namespace pellora
