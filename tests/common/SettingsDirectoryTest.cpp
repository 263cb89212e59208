#include "common/SettingsDirectory.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/TemporaryDirectory.h"

namespace pellora
{
namespace
{
namespace fs = std::filesystem;

unsigned ModeOf(const fs::path& path)
{
    struct stat info
    {
    };
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// The settings directory holds the lists, the job log and the vault: no one
// else may even list it, from the first start on.
TEST(SettingsDirectoryTest, AFreshHomeGetsPrivateDirectories)
{
    const test::TemporaryDirectory home;
    const fs::path directory = home / ".corvessa" / "plra";
    MakeSettingsDirectory(directory.string() + "/", MissingParents::Make);
    EXPECT_EQ(ModeOf(home / ".corvessa"), 0700U);
    EXPECT_EQ(ModeOf(directory), 0700U);
}

TEST(SettingsDirectoryTest, ALooserDirectoryIsTightenedItsParentsAreLeft)
{
    const test::TemporaryDirectory home;
    const fs::path directory = home / ".corvessa" / "plra";
    fs::create_directories(directory);
    ASSERT_EQ(::chmod((home / ".corvessa").c_str(), 0755), 0);
    ASSERT_EQ(::chmod(directory.c_str(), 0755), 0);
    for (const MissingParents parents : {MissingParents::Leave, MissingParents::Make}) {
        MakeSettingsDirectory(directory, parents);
        EXPECT_EQ(ModeOf(directory), 0700U);
        EXPECT_EQ(ModeOf(home / ".corvessa"), 0755U);
        ASSERT_EQ(::chmod(directory.c_str(), 0755), 0);
    }
}

// The watchdog makes one level at most: a home without ~/.corvessa stays so.
TEST(SettingsDirectoryTest, WithoutParentsNothingIsMadeBelowAMissingOne)
{
    const test::TemporaryDirectory home;
    MakeSettingsDirectory(home / ".corvessa" / "plra", MissingParents::Leave);
    EXPECT_FALSE(fs::exists(home / ".corvessa"));
}
}  // namespace
}  // namespace pellora
