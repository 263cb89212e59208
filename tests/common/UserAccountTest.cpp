#include "common/UserAccount.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <pwd.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/FileDescriptor.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TemporaryDirectory.h"

namespace pellora
{
namespace
{
std::string HomeOf(const char* user)
{
    const passwd* entry = ::getpwnam(user);
    return entry != nullptr ? entry->pw_dir : "";
}

// The account's own home as "~" names it, read as it is: no word splitting,
// no file-name patterns, only blanks and control characters at the ends go.
TEST(UserAccountTest, OwnHomeIsHomeElseTheUserDatabasesEntry)
{
    const test::TemporaryDirectory directory;
    std::filesystem::create_directories(directory / "abc.default");
    const std::string pattern = directory.Path().string() + "/*.default";
    const passwd* own = ::getpwuid(::geteuid());
    ASSERT_NE(own, nullptr);
    const std::string databaseHome = own->pw_dir;
    const struct
    {
        std::optional<std::string> Home;
        std::string Expected;
    } cases[] = {
        {"/home/alice", "/home/alice"},
        {"\t/home/two  words \r\n", "/home/two  words"},
        {pattern, pattern},
        {"", databaseHome},
        {std::nullopt, databaseHome},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Home.value_or("(unset)"));
        test::ScopedEnvironment environment;
        if (c.Home) {
            environment.Set("HOME", *c.Home);
        } else {
            environment.Unset("HOME");
        }
        EXPECT_EQ(GetOwnHomeDir(), c.Expected);
    }
}

// The real user and the home directory, for each way the program can be run.
// Only the environment changes; every account named exists on any system.
TEST(UserAccountTest, RealUserAndHomeDirectory)
{
    const std::string rootHome = HomeOf("root");
    ASSERT_FALSE(rootHome.empty());
    const struct
    {
        const char* Description;
        const char* User;
        const char* Home;
        std::optional<std::string> SudoUser;
        std::optional<std::string> InstallerSession;
        bool Elevated;
        std::string RealUser;
        std::string HomeDirectory;
    } cases[] = {
        {"ordinary user", "alice", "/home/alice", std::nullopt, std::nullopt, false, "alice", "/home/alice"},
        {"root without sudo", "root", "/var/lib/roothome", std::nullopt, std::nullopt, true, "", "/var/lib/roothome"},
        {"root through sudo", "root", "/var/lib/roothome", "root", std::nullopt, true, "root", rootHome},
        {"installer session", "alice", "/home/alice", std::nullopt, "42", true, "alice", "/home/alice"},
        {"installer session as root", "root", "/var/lib/roothome", "alice", "42", true, "root", rootHome},
        {"empty installer session", "alice", "/home/alice", std::nullopt, "", false, "alice", "/home/alice"},
        // Elevation ignores the letter case, the home directory rule does not.
        {"ROOT in capitals", "ROOT", "/home/ROOT", std::nullopt, std::nullopt, true, "", "/home/ROOT"},
        // A sudo user that is no user name never reaches the shell as command text.
        {"shell text as sudo user", "root", "/var/lib/roothome", "x;echo injected", std::nullopt, true,
         "x;echo injected", "/var/lib/roothome"},
        // Names are taken as they are, never split or expanded.
        {"pattern as user", "*", "/home/a  b", std::nullopt, std::nullopt, false, "*", "/home/a  b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Description);
        test::ScopedEnvironment environment;
        environment.Set("USER", c.User).Set("HOME", c.Home);
        if (c.SudoUser) {
            environment.Set("SUDO_USER", *c.SudoUser);
        } else {
            environment.Unset("SUDO_USER");
        }
        if (c.InstallerSession) {
            environment.Set("INSTALL_PKG_SESSION_ID", *c.InstallerSession);
        } else {
            environment.Unset("INSTALL_PKG_SESSION_ID");
        }
        EXPECT_EQ(IsRunningElevated(), c.Elevated);
        EXPECT_EQ(GetRealUserName(), c.RealUser);
        EXPECT_EQ(GetUserHomeDir(), c.HomeDirectory);
        EXPECT_EQ(GetSettingsDirectory().string(), c.HomeDirectory + "/.corvessa/plra/");
    }
}

// What the body returns, computed in a child process that sees the given
// text in place of /etc/passwd (a private mount namespace): accounts with any
// name exist there without the machine's user database changing. Empty
// optional when the namespace cannot be made (not root).
std::optional<std::string> WithUserDatabase(const std::string& passwd, const std::function<std::string()>& body)
{
    const test::TemporaryDirectory directory;
    const std::filesystem::path file = directory / "passwd";
    test::WriteFile(file, passwd);
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                           std::filesystem::perms::group_read | std::filesystem::perms::others_read);
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    FileDescriptor readEnd(pipeEnds[0]);
    FileDescriptor writeEnd(pipeEnds[1]);
    const pid_t child = ::fork();
    if (child == 0) {
        readEnd.Reset();
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(file.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0) {
            ::_exit(2);
        }
        const std::string answer = body();
        ::_exit(WriteAll(writeEnd.Get(), answer) ? 0 : 3);
    }
    writeEnd.Reset();
    std::string answer;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(readEnd.Get(), buffer, sizeof buffer);
        if (count > 0) {
            answer.append(buffer, static_cast<std::size_t>(count));
        } else if (count == 0 || errno != EINTR) {
            break;
        }
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return answer;
}

// Under sudo the home comes from the user database whatever the name holds:
// directory-service accounts carry "@", a backslash or spaces, and none of it
// is shell text.
TEST(UserAccountTest, SudoUserWithAnyNameGetsTheHomeTheUserDatabaseGives)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root for a private mount namespace";
    }
    const struct
    {
        std::string Name;
        std::string Home;  // empty: not in the database
    } cases[] = {
        {"alice@example.test", "/home/alice@example.test"},
        {"EXAMPLE\\bob", "/home/EXAMPLE/bob"},
        {"carol  smith", "/home/carol smith"},
        {"dave*", "/home/dave-star"},
        {"erin.o'neil", "/home/erin"},
        {"frank$", "/home/frank-machine"},
        {"eve;echo $HOME", "/home/eve"},
        {"grace", "/home/grace"},
        {"pellora-no-such-user", ""},
    };
    std::string passwd = test::ReadFile("/etc/passwd");
    int uid = 61000;
    for (const auto& c : cases) {
        if (!c.Home.empty()) {
            passwd += c.Name + ":x:" + std::to_string(uid) + ":" + std::to_string(uid) + "::" + c.Home +
                      ":/usr/sbin/nologin\n";
            ++uid;
        }
    }
    // A file that the word "dave*" would match, were it expanded as a pattern.
    const test::TemporaryDirectory workingDirectory;
    test::WriteFile(workingDirectory / "dave-file", "");
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(workingDirectory.Path());

    const std::string rootHome = "/var/lib/roothome";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        test::ScopedEnvironment environment;
        environment.Set("USER", "root").Set("HOME", rootHome).Set("SUDO_USER", c.Name).Unset("INSTALL_PKG_SESSION_ID");
        EXPECT_TRUE(IsRunningElevated());
        EXPECT_EQ(GetRealUserName(), c.Name);
        const std::optional<std::string> home = WithUserDatabase(passwd, [] { return GetUserHomeDir(); });
        EXPECT_EQ(home.value_or("(no private user database)"), c.Home.empty() ? rootHome : c.Home);
    }
    std::filesystem::current_path(previous);
}

TEST(UserAccountTest, ChangeOwnerHandsFilesToTheUser)
{
    const passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || nobody == nullptr) {
        GTEST_SKIP() << "needs root and the account nobody";
    }
    const uid_t uid = nobody->pw_uid;
    const test::TemporaryDirectory directory;
    test::WriteFile(directory / "single", "x");
    test::WriteFile(directory / "tree/inner/file", "x");
    const auto ownerOf = [](const std::filesystem::path& path) {
        struct stat info
        {
        };
        return ::stat(path.c_str(), &info) == 0 ? info.st_uid : static_cast<uid_t>(-1);
    };

    ChangeOwner((directory / "single").string(), "nobody", false);
    EXPECT_EQ(ownerOf(directory / "single"), uid);

    ChangeOwner((directory / "tree").string(), "nobody", false);
    EXPECT_EQ(ownerOf(directory / "tree"), uid);
    EXPECT_NE(ownerOf(directory / "tree/inner/file"), uid);

    ChangeOwner((directory / "tree").string(), "nobody", true);
    EXPECT_EQ(ownerOf(directory / "tree/inner"), uid);
    EXPECT_EQ(ownerOf(directory / "tree/inner/file"), uid);

    // A link planted in the tree or in place of the tree hands over nothing
    // outside it, also when the tree is named with a trailing slash.
    const test::TemporaryDirectory elsewhere;
    test::WriteFile(elsewhere / "theirs/file", "x");
    const uid_t before = ownerOf(elsewhere / "theirs");
    std::filesystem::create_directory_symlink(elsewhere / "theirs", directory / "tree/inner/link");
    std::filesystem::create_directory_symlink(elsewhere / "theirs", directory / "planted");
    ChangeOwner((directory / "tree").string() + "/", "nobody", true);
    ChangeOwner((directory / "planted").string() + "/", "nobody", true);
    ChangeOwner((directory / "planted").string(), "nobody", false);
    EXPECT_EQ(ownerOf(elsewhere / "theirs"), before);
    EXPECT_EQ(ownerOf(elsewhere / "theirs/file"), before);

    // Failures are silent.
    ChangeOwner((directory / "missing").string(), "nobody", true);
    ChangeOwner((directory / "single").string(), "pellora-no-such-user", false);
    EXPECT_EQ(ownerOf(directory / "single"), uid);
}
}  // namespace
}  // namespace pellora
