/*
 * Checks how WorkingDirectory picks its name, its permissions and its removal, using real files.
 * The fixture points TEMP at its own temporary directory before each test, so the number chosen
 * depends only on the entries that test creates.
 */
#include "desktop/certificates/WorkingDirectory.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/Error.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TemporaryDirectory.h"

namespace pellora
{
namespace
{
namespace fs = std::filesystem;

class WorkingDirectoryTest : public testing::Test
{
protected:
    void SetUp() override { m_environment.Set("TEMP", m_temp.Path().string() + "/"); }

    // Declared before m_environment, so it is destroyed after it: the directory outlives the
    // object that set TEMP to it.
    test::TemporaryDirectory m_temp;
    test::ScopedEnvironment m_environment;
};

TEST_F(WorkingDirectoryTest, TakesTheLowestFreeNumberAndIsRemovedWithItsContent)
{
    // A file and a dangling link hold the first two names: neither is reused.
    test::WriteFile(m_temp / "TMP00000.tmp", "");
    // The link's target is never created, so a check that follows links would take this name for
    // free.
    fs::create_symlink(m_temp / "elsewhere", m_temp / "TMP00001.tmp");
    std::string path;
    {
        const WorkingDirectory directory;
        path = directory.Path();
        EXPECT_EQ(path, (m_temp / "TMP00002.tmp").string());
        struct stat status
        {
        };
        // lstat does not follow links, so a link to a directory would fail the next check.
        ASSERT_EQ(::lstat(path.c_str(), &status), 0);
        EXPECT_TRUE(S_ISDIR(status.st_mode));
        EXPECT_EQ(status.st_mode & 07777, 0700U);
        test::WriteFile(fs::path(path) / "cert9.db", "copy");

        const WorkingDirectory second;
        EXPECT_EQ(second.Path(), (m_temp / "TMP00003.tmp").string());
    }
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(m_temp / "elsewhere"));
    EXPECT_TRUE(fs::exists(m_temp / "TMP00000.tmp"));
}

TEST_F(WorkingDirectoryTest, MissingTemporaryDirectoryIsAnError)
{
    m_environment.Set("TEMP", (m_temp / "missing/").string());
    EXPECT_THROW(WorkingDirectory(), Error);
}
}  // namespace
}  // namespace pellora
