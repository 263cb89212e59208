/*
 * Checks how a program name is looked up along PATH, using a throw-away tree of directories that
 * each hold a different kind of "tool". The fixture builds the tree for each test, and the {name}
 * forms in the table are expanded against its root both for PATH and for the expected result. PATH
 * and the working directory belong to the whole process, so tests here must not run on parallel
 * threads.
 */
#include "common/FindOnPath.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <unistd.h>

#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TemporaryDirectory.h"

namespace pellora
{
namespace
{
namespace fs = std::filesystem;

// Runs the test from another working directory and goes back afterwards.
class ScopedWorkingDirectory
{
public:
    // The old directory is read in the initialiser, before the body changes it; the other order
    // would save the new one.
    explicit ScopedWorkingDirectory(const fs::path& directory) : m_previous(fs::current_path())
    {
        fs::current_path(directory);
    }
    ~ScopedWorkingDirectory() { fs::current_path(m_previous); }
    ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
    ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

private:
    fs::path m_previous;
};

class FindOnPathTest : public testing::Test
{
protected:
    FindOnPathTest()
    {
        MakeTool("first", fs::perms::owner_all);
        MakeTool("second", fs::perms::owner_all);
        MakeTool("notExecutable", fs::perms::owner_read | fs::perms::owner_write);
        // A directory with its execute bit set passes a bare permission check, so the lookup must
        // also see that it is no file.
        fs::create_directories(m_root / "directory/tool");
        fs::permissions(m_root / "directory/tool", fs::perms::owner_all);
    }

    // A file named "tool" in a directory of that name below the root.
    void MakeTool(const std::string& directory, fs::perms permissions)
    {
        test::WriteFile(m_root / directory / "tool", "#!/bin/sh\n");
        fs::permissions(m_root / directory / "tool", permissions);
    }

    // The root's directories as PATH names them: "{first}" stands for the
    // directory "first" below the root.
    [[nodiscard]] std::string Expand(std::string text) const
    {
        // Each pass replaces the first brace left: in "{first}:{second}" open is 0 and close is 6,
        // so 7 characters give way to the full path. The search restarts at 0, so the root's own
        // path must hold no '{'.
        for (std::size_t open = text.find('{'); open != std::string::npos; open = text.find('{')) {
            const std::size_t close = text.find('}', open);
            text.replace(open, close - open + 1, (m_root / text.substr(open + 1, close - open - 1)).string());
        }
        return text;
    }

    test::TemporaryDirectory m_root;
    test::ScopedEnvironment m_environment;
};

TEST_F(FindOnPathTest, TakesTheFirstExecutableFileInPathOrder)
{
    // Run from a directory holding a "tool", which an empty entry must not find.
    const ScopedWorkingDirectory inFirst(m_root / "first");
    const struct
    {
        const char* Path;
        std::optional<std::string> Found;
    } cases[] = {
        {"{first}:{second}", "{first}/tool"},
        {"{second}:{first}", "{second}/tool"},
        {"{notExecutable}:{second}", "{second}/tool"},
        {"{directory}:{second}", "{second}/tool"},
        {"{missing}:{second}:", "{second}/tool"},
        {"{missing}", std::nullopt},
        {"{notExecutable}", std::nullopt},
        {"", std::nullopt},
        {":", std::nullopt},
        {"::{notExecutable}:", std::nullopt},
    };
    for (const auto& c : cases) {
        m_environment.Set("PATH", Expand(c.Path));
        const std::optional<std::string> expected = c.Found ? std::optional(Expand(*c.Found)) : std::nullopt;
        EXPECT_EQ(FindOnPath("tool"), expected) << "PATH=" << c.Path;
    }
}

TEST_F(FindOnPathTest, UnsetPathMeansTheSystemProgramDirectories)
{
    m_environment.Unset("PATH");
    // Where /bin links to /usr/bin both paths work, and the one under /usr/bin is expected.
    const std::string expected = ::access("/usr/bin/sh", X_OK) == 0 ? "/usr/bin/sh" : "/bin/sh";
    EXPECT_EQ(FindOnPath("sh"), expected);
    EXPECT_EQ(FindOnPath("no-such-program-anywhere"), std::nullopt);
}
}  // namespace
}  // namespace pellora
