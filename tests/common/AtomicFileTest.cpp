/*
 * Checks that WriteFileAtomically puts a complete new file in place of the old one, and what it
 * carries over from it. The fixture gives each test its own directory with the target "list";
 * Entries lists that directory to show that no temporary file is left over. The tests follow the
 * mode, the owner, symbolic links and a reader that still has the old file open. Failures are
 * checked through AtomicWriteError, which tells the step, the errno value and the temporary path.
 */
#include "common/AtomicFile.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tests/support/TemporaryDirectory.h"

namespace pellora
{
namespace
{
namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test
{
protected:
    [[nodiscard]] fs::path File() const { return m_directory / "list"; }

    [[nodiscard]] std::vector<std::string> Entries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_directory.Path())) {
            names.push_back(entry.path().filename().string());
        }
        // Directory iteration has no defined order, so the names are sorted before they are
        // compared.
        std::sort(names.begin(), names.end());
        return names;
    }

    static mode_t Mode(const fs::path& file)
    {
        // Starts zeroed, so a failed stat, which only records a failure, leads to mode 0 and not
        // to a random value.
        struct stat status
        {
        };
        EXPECT_EQ(::stat(file.c_str(), &status), 0) << file;
        // Drops the file type bits and keeps the permissions with the set-ID and sticky bits:
        // 0100600 becomes 0600.
        return status.st_mode & 07777;
    }

    test::TemporaryDirectory m_directory;
};

TEST_F(AtomicFileTest, WritesANewFileWithMode0600AndLeavesNothingElse)
{
    const mode_t old = ::umask(0);  // the mode is set, not left to the umask
    WriteFileAtomically(File(), "a\nb\n");
    ::umask(old);
    EXPECT_EQ(test::ReadFile(File()), "a\nb\n");
    EXPECT_EQ(Mode(File()), 0600U);
    EXPECT_EQ(Entries(), std::vector<std::string>{"list"});
}

TEST_F(AtomicFileTest, ReplacesTheWholeFileAndKeepsItsMode)
{
    test::WriteFile(File(), "a much longer old content\n");
    // With 0400 the owner may not open the file for writing, yet a rename can still replace it,
    // since that needs write permission on the directory.
    ASSERT_EQ(::chmod(File().c_str(), 0400), 0);
    // A reader that opened the old file keeps seeing it complete.
    std::ifstream reader(File(), std::ios::binary);

    WriteFileAtomically(File(), "new");

    EXPECT_EQ(test::ReadFile(File()), "new");
    EXPECT_EQ(Mode(File()), 0400U);
    // The open stream still refers to the old file, which lives on without a name until it is
    // closed. Writing in place would have changed what it reads.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(reader), std::istreambuf_iterator<char>()),
              "a much longer old content\n");
    EXPECT_EQ(Entries(), std::vector<std::string>{"list"});
}

TEST_F(AtomicFileTest, TightensALooserModeOnEachRewrite)
{
    const struct
    {
        mode_t Old;
        mode_t New;
    } cases[] = {{0644, 0600}, {0640, 0600}, {0666, 0600}, {0777, 0600}, {0600, 0600}, {0200, 0200}};
    for (const auto& c : cases) {
        test::WriteFile(File(), "old");
        ASSERT_EQ(::chmod(File().c_str(), c.Old), 0);
        WriteFileAtomically(File(), "new");
        EXPECT_EQ(Mode(File()), c.New) << std::oct << c.Old;
        // The second write starts from the tightened mode and must leave it as it is.
        WriteFileAtomically(File(), "again");
        EXPECT_EQ(Mode(File()), c.New) << std::oct << c.Old;
    }
}

TEST_F(AtomicFileTest, ReplacesALinkInsteadOfWritingThroughIt)
{
    const fs::path target = m_directory / "elsewhere";
    test::WriteFile(target, "theirs");
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    fs::create_symlink(target, File());

    WriteFileAtomically(File(), "mine");

    EXPECT_FALSE(fs::is_symlink(File()));
    EXPECT_EQ(test::ReadFile(File()), "mine");
    EXPECT_EQ(Mode(File()), 0600U);
    EXPECT_EQ(test::ReadFile(target), "theirs");
    // A chmod or a write on the path of the link would have reached this file, so its mode and
    // content are both checked.
    EXPECT_EQ(Mode(target), 0644U);
}

TEST_F(AtomicFileTest, KeepsTheOwnerOfTheFileItReplaces)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can give a file away";
    }
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) {
        GTEST_SKIP() << "no account to give the file to";
    }
    test::WriteFile(File(), "old");
    // A file newly created by root would belong to root, so the owner has to be handed over
    // explicitly for the checks below to hold.
    ASSERT_EQ(::chown(File().c_str(), nobody->pw_uid, nobody->pw_gid), 0);

    WriteFileAtomically(File(), "new");

    struct stat status
    {
    };
    ASSERT_EQ(::stat(File().c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, nobody->pw_uid);
    EXPECT_EQ(status.st_gid, nobody->pw_gid);
}

TEST_F(AtomicFileTest, FailuresTellTheStepAndLeaveNothingBehind)
{
    // No directory to put the temporary file in.
    const fs::path missing = m_directory / "missing" / "list";
    try {
        WriteFileAtomically(missing, "x");
        ADD_FAILURE() << "wrote into a missing directory";
    } catch (const AtomicWriteError& error) {
        EXPECT_EQ(error.Step(), AtomicWriteStep::CreateTemporary);
        EXPECT_EQ(error.Code(), ENOENT);
        // Nothing was created at this step, so there is no temporary path to report.
        EXPECT_TRUE(error.Temporary().empty());
        EXPECT_EQ(error.SystemMessage(), "No such file or directory");
        EXPECT_EQ(error.Reason(), "cannot create a temporary file: No such file or directory");
        EXPECT_EQ(std::string(error.what()),
                  "Cannot write " + missing.string() + ": cannot create a temporary file: No such file or directory");
    }

    // A directory where the file should be: the rename fails.
    fs::create_directory(File());
    try {
        WriteFileAtomically(File(), "x");
        ADD_FAILURE() << "replaced a directory";
    } catch (const AtomicWriteError& error) {
        EXPECT_EQ(error.Step(), AtomicWriteStep::Replace);
        // On Linux, rename reports EISDIR when a plain file is to replace a directory.
        EXPECT_EQ(error.Code(), EISDIR);
        // The temporary file must share the directory of its target, since a rename works only
        // within one file system.
        EXPECT_EQ(error.Temporary().parent_path(), m_directory.Path());
        EXPECT_TRUE(error.Temporary().filename().string().starts_with(".list.")) << error.Temporary();
        EXPECT_FALSE(fs::exists(error.Temporary()));
        EXPECT_EQ(error.Reason(), "cannot replace the file: Is a directory");
    }
    EXPECT_EQ(Entries(), std::vector<std::string>{"list"});
    EXPECT_TRUE(fs::is_empty(File()));
}
}  // namespace
}  // namespace pellora
