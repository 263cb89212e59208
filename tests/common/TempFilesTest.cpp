/*
 * Exercises the temporary files end to end: which directory is chosen, the private
 * "plra-XXXXXX/jobs/" folder made inside it, the names counted up there, the files saved under
 * them and their removal. The fixture points TEMP at a directory of its own, and the calls under
 * test read the environment anew, so a test can move the folder by changing a variable. Failures
 * come back as an empty string, which the tests compare with "". Some tests go through a child
 * process, because they need an account without root's rights or a program that really ends.
 */
#include "common/TempFiles.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "common/FileDescriptor.h"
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
        // Each row sets or unsets all three variables, so nothing from the former row or from the
        // caller's environment decides the result.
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

// Every test works in a throw-away directory named by TEMP, and the program's
// private folder is made there.
class TempFilesTest : public ::testing::Test
{
protected:
    TempFilesTest()
    {
        // XDG_RUNTIME_DIR would win over TEMP, so it must be unset as well, or the private folder
        // would be made outside the test's directory.
        m_environment.Set("TEMP", m_directory.Path().string()).Unset("TMP").Unset("TMPDIR").Unset("XDG_RUNTIME_DIR");
    }

    // The private folder, made on first use.
    [[nodiscard]] static std::string Dir() { return GetPrivateTempDirectory(); }
    // The same folder as a path, for use with the / operator; Dir() already ends in a slash, so
    // names are simply appended to it.
    [[nodiscard]] static fs::path Jobs() { return Dir(); }

    // Below /tmp: a test hands it to the account nobody.
    test::TemporaryDirectory m_directory{test::kTemporaryDirectoryForAll};
    test::ScopedEnvironment m_environment;
};

TEST_F(TempFilesTest, UniqueNameSkipsEverythingThatExists)
{
    // An empty prefix stands for "tmpfile".
    EXPECT_EQ(GetUniqueTempName(""), "tmpfile1");
    EXPECT_EQ(GetUniqueTempName("PLRATemp"), "PLRATemp1");

    test::WriteFile(Jobs() / "tmpfile1", "x");
    EXPECT_EQ(GetUniqueTempName(""), "tmpfile2");

    fs::create_directory(Jobs() / "tmpfile2");
    fs::create_symlink(Jobs() / "nowhere", Jobs() / "tmpfile3");  // a dangling link counts too
    // Leaves 4 as a gap: 1, 2, 3 and 5 are taken, and the lowest free number is wanted, not the
    // one after the highest.
    test::WriteFile(Jobs() / "tmpfile5", "x");
    EXPECT_EQ(GetUniqueTempName(""), "tmpfile4");
    // Each prefix is counted for itself, so the taken tmpfile names do not push this one on.
    EXPECT_EQ(GetUniqueTempName("PLRATemp"), "PLRATemp1");
    // Nothing is created.
    EXPECT_FALSE(fs::exists(Jobs() / "tmpfile4"));
}

TEST_F(TempFilesTest, SaveWritesTheBytesForTheOwnerOnly)
{
    // The length is given because the text starts with a zero byte: without it the string would
    // end there and be empty.
    const std::string bytes("\x00\x01 binary \xFF\n", 12);
    const std::string path = SaveToTempFile("tmpfile1", bytes);
    EXPECT_EQ(path, Dir() + "tmpfile1");
    EXPECT_EQ(test::ReadFile(path), bytes);
    struct stat info
    {
    };
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file type and keeps the permission, set-id and sticky bits, so a stray
    // special bit would fail the test too.
    EXPECT_EQ(info.st_mode & 07777, 0600U);

    // No bytes to save is still a success: the path comes back and the file exists, unlike the
    // empty string of a failure.
    EXPECT_EQ(test::ReadFile(SaveToTempFile("empty1", "")), "");
    EXPECT_TRUE(fs::is_regular_file(Jobs() / "empty1"));
}

TEST_F(TempFilesTest, SaveNeverTouchesWhatAppearedAtTheName)
{
    // A file made between choosing the name and saving stays as it was.
    test::WriteFile(Jobs() / "tmpfile1", "someone else's");
    // A taken name is not an error: the number at its end is counted up until a free name is
    // found, here from 1 to 2.
    EXPECT_EQ(SaveToTempFile("tmpfile1", "job"), Dir() + "tmpfile2");
    EXPECT_EQ(test::ReadFile(Jobs() / "tmpfile1"), "someone else's");
    EXPECT_EQ(test::ReadFile(Jobs() / "tmpfile2"), "job");

    // A planted link is not followed, whether its target exists or not.
    const test::TemporaryDirectory elsewhere;
    test::WriteFile(elsewhere / "victim", "precious");
    fs::create_symlink(elsewhere / "victim", Jobs() / "PLRATemp9");
    fs::create_symlink(elsewhere / "new", Jobs() / "PLRATemp10");
    // Both 9 and 10 are links, so the job lands at 11.
    EXPECT_EQ(SaveToTempFile("PLRATemp9", "job"), Dir() + "PLRATemp11");
    EXPECT_EQ(test::ReadFile(elsewhere / "victim"), "precious");
    // An open that followed the dangling link would have created this file.
    EXPECT_FALSE(fs::exists(elsewhere / "new"));
    EXPECT_EQ(test::ReadFile(Jobs() / "PLRATemp11"), "job");
}

TEST_F(TempFilesTest, SaveFailsWhenNoFreeNameRemains)
{
    test::WriteFile(Jobs() / "plain", "x");
    EXPECT_EQ(SaveToTempFile("plain", "job"), "");  // no number to count on
    EXPECT_EQ(test::ReadFile(Jobs() / "plain"), "x");

    test::WriteFile(Jobs() / "last1000000", "x");
    // 1000000 is the last number tried: the save gives up rather than going on to 1000001.
    EXPECT_EQ(SaveToTempFile("last1000000", "job"), "");
    EXPECT_EQ(SaveToTempFile("", "job"), "");
}

TEST_F(TempFilesTest, SaveIntoAMissingDirectoryOrAFileFails)
{
    test::WriteFile(m_directory / "file", "x");
    // TEMP is set but of no use here. The empty results show that there is no falling back to /tmp
    // and that a missing directory is not made.
    for (const fs::path& directory : {m_directory / "missing", m_directory / "file"}) {
        m_environment.Set("TEMP", directory.string());
        EXPECT_EQ(SaveToTempFile("tmpfile1", "job"), "") << directory;
        EXPECT_EQ(GetPrivateTempDirectory(), "") << directory;
        EXPECT_EQ(GetUniqueTempName(""), "") << directory;
        EXPECT_EQ(MakeTempDirectory("PLRATemp"), "") << directory;
    }
    EXPECT_FALSE(fs::exists(m_directory / "missing"));
}

TEST_F(TempFilesTest, SaveIntoAnUnwritableDirectoryFails)
{
    // Mode 0555: the directory can be listed and entered, but nothing can be added. It is set
    // before the first call that would make the private folder, so that step has to fail as well.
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
    // Not even the private folder could be made there.
    EXPECT_TRUE(fs::is_empty(m_directory.Path()));
}

TEST_F(TempFilesTest, FailedWriteLeavesNoFile)
{
    // A file size limit makes the write fail part-way.
    struct FileSizeLimit
    {
        // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
        // ignored, write() fails with EFBIG instead and the code under test can handle it.
        explicit FileSizeLimit(rlim_t size) : OldHandler(std::signal(SIGXFSZ, SIG_IGN))
        {
            ::getrlimit(RLIMIT_FSIZE, &Old);
            rlimit limit = Old;
            // Only the soft limit is lowered; the hard one stays, so the destructor may raise it
            // again without special rights.
            limit.rlim_cur = size;
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        // The limit goes back first, then the handler, so no write can meet the low limit with the
        // default action in force.
        ~FileSizeLimit()
        {
            ::setrlimit(RLIMIT_FSIZE, &Old);
            std::signal(SIGXFSZ, OldHandler);
        }
        // A copy would put the limit and the handler back a second time, at the wrong moment.
        FileSizeLimit(const FileSizeLimit&) = delete;
        FileSizeLimit& operator=(const FileSizeLimit&) = delete;
        rlimit Old{};
        void (*OldHandler)(int);
    };
    std::string result;
    {
        // 16 of the 4096 bytes fit, so the file already exists with part of its content when the
        // write fails. The limit holds for the whole process, hence the narrow scope: the checks
        // below run without it.
        const FileSizeLimit limit(16);
        result = SaveToTempFile("tmpfile1", std::string(4096, 'x'));
    }
    EXPECT_EQ(result, "");
    EXPECT_FALSE(fs::exists(Jobs() / "tmpfile1"));
}

TEST_F(TempFilesTest, TemporaryPathRemovesItsFileOrTreeButNoLinkTarget)
{
    const fs::path outside = m_directory / "outside";
    fs::create_directory(outside);
    test::WriteFile(outside / "kept", "someone's");
    {
        const TemporaryPath file(SaveToTempFile("tmpfile1", "job"));
        // The object is given the path before anything is there; what matters is what stands at
        // the path when the object is destroyed.
        TemporaryPath tree(Dir() + "PLRATemp1.dir");
        fs::create_directories(Jobs() / "PLRATemp1.dir" / "sub");
        test::WriteFile(Jobs() / "PLRATemp1.dir" / "sub" / "a.txt", "a");
        // Removal has to delete this link itself; going through it would empty the directory
        // outside.
        fs::create_symlink(outside, Jobs() / "PLRATemp1.dir" / "link");
        // Moving hands the removal on; the moved-from object removes nothing.
        TemporaryPath moved(std::move(tree));
        EXPECT_TRUE(tree.Path().empty());  // NOLINT(bugprone-use-after-move)
        EXPECT_EQ(moved.Path(), Dir() + "PLRATemp1.dir");
        // Holds an empty path, and destroying it must do no harm.
        const TemporaryPath none;
        EXPECT_TRUE(fs::exists(Jobs() / "tmpfile1"));
    }
    EXPECT_FALSE(fs::exists(Jobs() / "tmpfile1"));
    EXPECT_FALSE(fs::exists(Jobs() / "PLRATemp1.dir"));
    EXPECT_EQ(test::ReadFile(outside / "kept"), "someone's");
    // With the file gone its number is free again.
    EXPECT_EQ(GetUniqueTempName(""), "tmpfile1");
}

// The folder's mode and owner as "0700 <uid>".
std::string ModeAndOwner(const fs::path& path)
{
    struct stat info
    {
    };
    // lstat does not follow links, so a link to a directory is reported as "no directory".
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return "no directory";
    }
    // The mask leaves at most four octal digits, so five bytes with the closing zero are enough.
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", info.st_mode & 07777U);
    return std::string(mode) + " " + std::to_string(info.st_uid);
}

TEST_F(TempFilesTest, PrivateFolderIsTheUsersAloneMadeOncePerPlace)
{
    const std::string owner = "0700 " + std::to_string(::geteuid());
    const std::string jobs = GetPrivateTempDirectory();
    // "<TEMP>/plra-XXXXXX/jobs/": the outer folder holds that one entry.
    const fs::path outer = fs::path(jobs).parent_path().parent_path();
    // The path ends in a slash, so the first parent_path() above only drops that slash and the
    // second drops "jobs".
    EXPECT_EQ(outer.parent_path(), m_directory.Path());
    EXPECT_TRUE(outer.filename().string().starts_with("plra-")) << jobs;
    EXPECT_EQ(jobs, outer.string() + "/jobs/");
    EXPECT_EQ(ModeAndOwner(outer), owner);
    EXPECT_EQ(ModeAndOwner(jobs), owner);

    // Once per process, whichever threads ask at once.
    std::vector<std::future<std::string>> askers;
    askers.reserve(8);
    for (int i = 0; i < 8; ++i) {
        // std::launch::async gives each call a thread of its own; the default policy may put a
        // call off until get() and run them one after another.
        askers.push_back(std::async(std::launch::async, [] { return GetPrivateTempDirectory(); }));
    }
    for (auto& asker : askers) {
        EXPECT_EQ(asker.get(), jobs);
    }
    // Exactly the outer folder and its "jobs": the eight calls left no second folder behind.
    EXPECT_EQ(test::NamesBelow(m_directory.Path()),
              (std::vector<std::string>{outer.filename().string(), outer.filename().string() + "/jobs"}));

    // XDG_RUNTIME_DIR comes first; one that takes no folder does not count.
    const test::TemporaryDirectory runtime;
    m_environment.Set("XDG_RUNTIME_DIR", runtime.Path().string());
    // The folder below TEMP is still good, yet the changed variable leads to a new one in the new
    // place.
    const std::string inRuntime = GetPrivateTempDirectory();
    EXPECT_TRUE(inRuntime.starts_with(runtime.Path().string() + "/plra-")) << inRuntime;
    EXPECT_EQ(ModeAndOwner(inRuntime), owner);
    m_environment.Set("XDG_RUNTIME_DIR", (runtime / "missing").string());
    EXPECT_TRUE(GetPrivateTempDirectory().starts_with(m_directory.Path().string() + "/plra-"));

    // A folder that went, or is no longer the user's alone, is made anew.
    m_environment.Set("XDG_RUNTIME_DIR", runtime.Path().string());
    const std::string current = GetPrivateTempDirectory();
    // Turns 0700 into 0701; that single bit is enough for the folder to be given up.
    fs::permissions(current, fs::perms::others_exec, fs::perm_options::add);
    const std::string remade = GetPrivateTempDirectory();
    EXPECT_NE(remade, current);
    EXPECT_EQ(ModeAndOwner(remade), owner);
    // Removes the outer folder with everything in it, so the remembered path now names nothing.
    fs::remove_all(fs::path(remade).parent_path().parent_path());
    const std::string again = GetPrivateTempDirectory();
    EXPECT_EQ(ModeAndOwner(again), owner);
    EXPECT_TRUE(again.starts_with(runtime.Path().string() + "/plra-")) << again;
}

// Another account plants every name the program uses in the shared temporary
// directory; the program's files go into its private folder all the same.
TEST_F(TempFilesTest, WhatOtherAccountsPutInTheTemporaryDirectoryChangesNothing)
{
    // A directory like /tmp: anyone may add to it, nobody may remove others' names.
    fs::permissions(m_directory.Path(), fs::perms::all | fs::perms::sticky_bit);
    const std::optional<int> planted = test::RunAsNobody(m_directory.Path(), [] {
        for (int number = 1; number <= 100; ++number) {
            // The names are relative, so they land in the directory given to RunAsNobody. Three
            // for each of 100 numbers makes 300.
            const std::string n = std::to_string(number);
            if (::mkdir(("PLRATemp" + n + ".dir").c_str(), 0777) != 0 || ::mkdir(("PLRATemp" + n).c_str(), 0777) != 0 ||
                ::mkdir(("tmpfile" + n).c_str(), 0777) != 0) {
                return 1;
            }
        }
        return 0;
    });
    if (!planted) {
        GTEST_SKIP() << "no account nobody";
    }
    ASSERT_EQ(*planted, 0);

    // In the shared directory the first free number would be 101; it is 1 because the names are
    // looked for in the private folder.
    EXPECT_EQ(GetUniqueTempName(""), "tmpfile1");
    EXPECT_EQ(GetUniqueTempName("PLRATemp"), "PLRATemp1");
    EXPECT_EQ(SaveToTempFile("tmpfile1", "job"), Dir() + "tmpfile1");
    EXPECT_EQ(MakeTempDirectory("PLRATemp"), Dir() + "PLRATemp1");
    EXPECT_EQ(test::ReadFile(Jobs() / "tmpfile1"), "job");
    // The four are the "plra-" folder, its "jobs", tmpfile1 and PLRATemp1; the two calls to
    // GetUniqueTempName add nothing.
    EXPECT_EQ(test::NamesBelow(m_directory.Path()).size(), 300U + 4U);  // theirs, and ours with what it holds

    // Nor can that account look into the folder.
    const std::string jobs = Dir();
    const std::optional<int> looked = test::RunAsNobody(m_directory.Path(), [&jobs] {
        struct stat info
        {
        };
        // EACCES is asked for by name, because any other error, such as a missing folder, would
        // also make stat fail and prove nothing about the rights.
        return ::stat(jobs.c_str(), &info) != 0 && errno == EACCES ? 0 : 1;
    });
    ASSERT_TRUE(looked);
    EXPECT_EQ(*looked, 0);
}

TEST_F(TempFilesTest, PrivateFolderGoesWhenTheProgramEnds)
{
    // Made before the fork, so the child starts out knowing the parent's folder.
    const std::string parents = GetPrivateTempDirectory();
    const test::TemporaryDirectory childs;
    // Output still buffered would be copied into the child and written a second time when
    // std::exit flushes it.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The parent's folder is used, not taken over: it stays when the
        // child ends.
        const bool saved = SaveToTempFile("tmpfile1", "parent's") == parents + "tmpfile1";
        ::setenv("TEMP", childs.Path().c_str(), 1);
        // The new TEMP makes the child create a folder of its own, which is the one that has to go
        // at its end. std::exit runs the clean-up registered for the program's end but not the
        // destructors of local objects, so the child's copy of childs does not remove the
        // directory before the parent can look.
        const bool own = SaveToTempFile("tmpfile1", "child's").starts_with(childs.Path().string() + "/plra-");
        // A normal end.
        std::exit(saved && own ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The directory is the parent's to remove; only the child's private folder inside it has gone.
    EXPECT_TRUE(fs::is_empty(childs.Path()));
    // The child wrote this file into the parent's folder, and both outlived the child.
    EXPECT_EQ(test::ReadFile(parents + "tmpfile1"), "parent's");
}

// What a box left may be deeper than any path can name, with its rights taken
// away and links to elsewhere; all of it goes, and nothing elsewhere.
TEST_F(TempFilesTest, TemporaryPathRemovesTreesDeeperThanAPath)
{
    const fs::path outside = m_directory / "outside";
    test::WriteFile(outside / "kept", "someone's");
    const std::string top = MakeTempDirectory("PLRAConvert");
    ASSERT_FALSE(top.empty());
    {
        const TemporaryPath tree(top);
        // Each level is reached from the open descriptor of the one above, because a full path to
        // the deeper levels would be refused as too long.
        FileDescriptor level(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        // 24 levels of 250 characters: well past PATH_MAX (4096).
        constexpr int kDepth = 24;
        // With its slash each level adds 251 characters, so 24 of them make 6024, while a single
        // name stays below the usual limit of 255.
        const std::string name(250, 'd');
        for (int depth = 0; depth < kDepth; ++depth) {
            ASSERT_TRUE(level.IsValid()) << depth;
            // True at depths 0, 8 and 16, so links and locked directories lie both within and
            // beyond the reach of a path.
            if (depth % 8 == 0) {
                ASSERT_EQ(::symlinkat(outside.c_str(), level.Get(), "link"), 0);
                ASSERT_EQ(::symlinkat((outside / "kept").c_str(), level.Get(), "file-link"), 0);
                const FileDescriptor file(::openat(level.Get(), "file", O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
                ASSERT_TRUE(file.IsValid());
                ASSERT_EQ(::mkdirat(level.Get(), "locked", 0700), 0);
                const FileDescriptor locked(::openat(level.Get(), "locked", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                ASSERT_EQ(::mkdirat(locked.Get(), "inside", 0700), 0);
                // The rights are taken away last, since "inside" could not be made in a directory
                // of mode 0. To remove it, an account other than root must first give the rights
                // back.
                ASSERT_EQ(::fchmod(locked.Get(), 0), 0);
            }
            ASSERT_EQ(::mkdirat(level.Get(), name.c_str(), 0700), 0);
            // The next level is opened through the old descriptor before the assignment replaces
            // it. The check at the top of the loop catches a failed open, and the fchmod below
            // catches the last one.
            level = FileDescriptor(::openat(level.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        }
        ASSERT_EQ(::fchmod(level.Get(), 0500), 0);  // the deepest, read-only
    }
    EXPECT_FALSE(fs::exists(top));
    EXPECT_TRUE(fs::is_empty(Jobs()));
    // Both kinds of link pointed here, to the directory and to the file in it; neither was
    // followed.
    EXPECT_EQ(test::NamesBelow(outside), std::vector<std::string>{"kept"});
    EXPECT_EQ(test::ReadFile(outside / "kept"), "someone's");
}
}  // namespace
}  // namespace pellora
