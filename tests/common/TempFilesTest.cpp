#include "common/TempFiles.h"

#include <csignal>
#include <gtest/gtest.h>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/support/Unprivileged.h"

namespace pellora
{
namespace
{
namespace fs = std::filesystem;

TEST(TempDirectoryTest, FirstNonEmptyVariableWithATrailingSlash)
{
    const struct
    {
        const char* Temp;
        const char* Tmp;
        const char* TmpDir;
        const char* Expected;
    } cases[] = {
        {nullptr, nullptr, nullptr, "/tmp/"}, {nullptr, nullptr, "/var/tmp", "/var/tmp/"},
        {"/a/", "/b", "/c", "/a/"},           {"", "/b", "/c", "/b/"},
        {nullptr, "", "/c/", "/c/"},          {"", "", "", "/tmp/"},
    };
    for (const auto& c : cases) {
        test::ScopedEnvironment environment;
        const auto set = [&environment](const char* name, const char* value) {
            if (value != nullptr) {
                environment.Set(name, value);
            } else {
                environment.Unset(name);
            }
        };
        set("TEMP", c.Temp);
        set("TMP", c.Tmp);
        set("TMPDIR", c.TmpDir);
        EXPECT_EQ(GetTempDirectory(), c.Expected) << c.Expected;
    }
}

// Every test works in a throw-away directory named by TEMP.
class TempFilesTest : public ::testing::Test
{
protected:
    TempFilesTest() { m_environment.Set("TEMP", m_directory.Path().string()).Unset("TMP").Unset("TMPDIR"); }

    [[nodiscard]] std::string Dir() const { return m_directory.Path().string() + "/"; }

    // Below /tmp: a test hands it to the account nobody.
    test::TemporaryDirectory m_directory{test::kTemporaryDirectoryForAll};
    test::ScopedEnvironment m_environment;
};

TEST_F(TempFilesTest, UniqueNameSkipsEverythingThatExists)
{
    EXPECT_EQ(GetUniqueTempName(""), "tmpfile1");
    EXPECT_EQ(GetUniqueTempName("PLRATemp"), "PLRATemp1");

    test::WriteFile(m_directory / "tmpfile1", "x");
    EXPECT_EQ(GetUniqueTempName(""), "tmpfile2");

    fs::create_directory(m_directory / "tmpfile2");
    fs::create_symlink(m_directory / "nowhere", m_directory / "tmpfile3");  // a dangling link counts too
    test::WriteFile(m_directory / "tmpfile5", "x");
    EXPECT_EQ(GetUniqueTempName(""), "tmpfile4");
    EXPECT_EQ(GetUniqueTempName("PLRATemp"), "PLRATemp1");
    // Nothing is created.
    EXPECT_FALSE(fs::exists(m_directory / "tmpfile4"));
}

TEST_F(TempFilesTest, SaveWritesTheBytesForTheOwnerOnly)
{
    const std::string bytes("\x00\x01 binary \xFF\n", 12);
    const std::string path = SaveToTempFile("tmpfile1", bytes);
    EXPECT_EQ(path, Dir() + "tmpfile1");
    EXPECT_EQ(test::ReadFile(path), bytes);
    struct stat info
    {
    };
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600U);

    EXPECT_EQ(test::ReadFile(SaveToTempFile("empty1", "")), "");
    EXPECT_TRUE(fs::is_regular_file(m_directory / "empty1"));
}

TEST_F(TempFilesTest, SaveNeverTouchesWhatAppearedAtTheName)
{
    // A file made between choosing the name and saving stays as it was.
    test::WriteFile(m_directory / "tmpfile1", "someone else's");
    EXPECT_EQ(SaveToTempFile("tmpfile1", "job"), Dir() + "tmpfile2");
    EXPECT_EQ(test::ReadFile(m_directory / "tmpfile1"), "someone else's");
    EXPECT_EQ(test::ReadFile(m_directory / "tmpfile2"), "job");

    // A planted link is not followed, whether its target exists or not.
    const test::TemporaryDirectory elsewhere;
    test::WriteFile(elsewhere / "victim", "precious");
    fs::create_symlink(elsewhere / "victim", m_directory / "PLRATemp9");
    fs::create_symlink(elsewhere / "new", m_directory / "PLRATemp10");
    EXPECT_EQ(SaveToTempFile("PLRATemp9", "job"), Dir() + "PLRATemp11");
    EXPECT_EQ(test::ReadFile(elsewhere / "victim"), "precious");
    EXPECT_FALSE(fs::exists(elsewhere / "new"));
    EXPECT_EQ(test::ReadFile(m_directory / "PLRATemp11"), "job");
}

TEST_F(TempFilesTest, SaveFailsWhenNoFreeNameRemains)
{
    test::WriteFile(m_directory / "plain", "x");
    EXPECT_EQ(SaveToTempFile("plain", "job"), "");  // no number to count on
    EXPECT_EQ(test::ReadFile(m_directory / "plain"), "x");

    test::WriteFile(m_directory / "last1000000", "x");
    EXPECT_EQ(SaveToTempFile("last1000000", "job"), "");
    EXPECT_EQ(SaveToTempFile("", "job"), "");
}

TEST_F(TempFilesTest, SaveIntoAMissingDirectoryOrAFileFails)
{
    test::WriteFile(m_directory / "file", "x");
    for (const fs::path& directory : {m_directory / "missing", m_directory / "file"}) {
        m_environment.Set("TEMP", directory.string());
        EXPECT_EQ(SaveToTempFile("tmpfile1", "job"), "") << directory;
    }
}

TEST_F(TempFilesTest, SaveIntoAnUnwritableDirectoryFails)
{
    fs::permissions(m_directory.Path(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                            fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    if (::geteuid() != 0) {
        EXPECT_EQ(SaveToTempFile("tmpfile1", "job"), "");
        return;
    }
    // Root writes anywhere: try it from a child that has given up root.
    const std::optional<int> saved =
        test::RunAsNobody(m_directory.Path(), [] { return SaveToTempFile("tmpfile1", "job").empty() ? 0 : 1; });
    if (!saved) {
        GTEST_SKIP() << "no account to drop root to";
    }
    EXPECT_EQ(*saved, 0);
    EXPECT_FALSE(fs::exists(m_directory / "tmpfile1"));
}

TEST_F(TempFilesTest, FailedWriteLeavesNoFile)
{
    // A file size limit makes the write fail part-way.
    struct FileSizeLimit
    {
        explicit FileSizeLimit(rlim_t size) : OldHandler(std::signal(SIGXFSZ, SIG_IGN))
        {
            ::getrlimit(RLIMIT_FSIZE, &Old);
            rlimit limit = Old;
            limit.rlim_cur = size;
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        ~FileSizeLimit()
        {
            ::setrlimit(RLIMIT_FSIZE, &Old);
            std::signal(SIGXFSZ, OldHandler);
        }
        FileSizeLimit(const FileSizeLimit&) = delete;
        FileSizeLimit& operator=(const FileSizeLimit&) = delete;
        rlimit Old{};
        void (*OldHandler)(int);
    };
    std::string result;
    {
        const FileSizeLimit limit(16);
        result = SaveToTempFile("tmpfile1", std::string(4096, 'x'));
    }
    EXPECT_EQ(result, "");
    EXPECT_FALSE(fs::exists(m_directory / "tmpfile1"));
}
TEST_F(TempFilesTest, TemporaryPathRemovesItsFileOrTreeButNoLinkTarget)
{
    const fs::path outside = m_directory / "outside";
    fs::create_directory(outside);
    test::WriteFile(outside / "kept", "someone's");
    {
        const TemporaryPath file(SaveToTempFile("tmpfile1", "job"));
        TemporaryPath tree(Dir() + "PLRATemp1.dir");
        fs::create_directories(m_directory / "PLRATemp1.dir" / "sub");
        test::WriteFile(m_directory / "PLRATemp1.dir" / "sub" / "a.txt", "a");
        fs::create_symlink(outside, m_directory / "PLRATemp1.dir" / "link");
        // Moving hands the removal on; the moved-from object removes nothing.
        TemporaryPath moved(std::move(tree));
        EXPECT_TRUE(tree.Path().empty());  // NOLINT(bugprone-use-after-move)
        EXPECT_EQ(moved.Path(), Dir() + "PLRATemp1.dir");
        const TemporaryPath none;
        EXPECT_TRUE(fs::exists(m_directory / "tmpfile1"));
    }
    EXPECT_FALSE(fs::exists(m_directory / "tmpfile1"));
    EXPECT_FALSE(fs::exists(m_directory / "PLRATemp1.dir"));
    EXPECT_EQ(test::ReadFile(outside / "kept"), "someone's");
    EXPECT_EQ(GetUniqueTempName(""), "tmpfile1");
}
}  // namespace
}  // namespace pellora
