/*
 * Runs AskPermission against real white and black list files, with a scripted user in place of a
 * dialog. Each test calls it with a ScriptedInteraction, which hands out queued answers and
 * records the questions and messages it was given. The tests then compare the return value with
 * the answer, and what was recorded or written to the lists with what they expect. Some also look
 * the site up through GetSitePermission, to show that the written line is found again.
 */
#include "desktop/sites/SiteQuestion.h"

#include <gtest/gtest.h>

#include "common/Error.h"
#include "desktop/sites/SitePermission.h"
#include "tests/support/ScriptedInteraction.h"
#include "tests/support/SiteListHome.h"

namespace pellora::test
{
namespace
{
// GoogleTest builds a new fixture object for each test, so every test starts from these two lists.
// Within one test nothing resets them.
class AskPermissionTest : public SiteListHome
{
protected:
    AskPermissionTest()
    {
        WriteFile(WhiteList(), "allowed.example\n");
        // Without a line end here, an appended site must still get its own line: "blocked.example"
        // and "shop.example" must not become "blocked.exampleshop.example". The white list, which
        // ends in one, covers the other case.
        WriteFile(BlackList(), "blocked.example");
    }
};

TEST_F(AskPermissionTest, AsksAndRemembersTheAnswerWhenTicked)
{
    const struct
    {
        // Added to the checks' output, because all rows share the same assertions and the line
        // number alone would not tell which row failed.
        const char* Name;
        const char* Origin;
        SitePrompt::SiteAnswer Answer;
        const char* ShownSite;
        // False for the empty and "null" rows. Their answers still have Remember set, so the
        // unchanged files show that AskPermission itself holds back the write and does not rely on
        // the dialog.
        bool CanRemember;
        // The whole content of the file, so an extra, lost or reordered line fails too.
        const char* WhiteAfter;
        const char* BlackAfter;
    } cases[] = {
        {"allow, unticked",
         "https://Shop.example:8443/plra",
         {.Allowed = true, .Remember = false},
         "shop.example:8443",
         true,
         "allowed.example\n",
         "blocked.example"},
        {"allow, ticked",
         "https://Shop.example:8443/plra",
         {.Allowed = true, .Remember = true},
         "shop.example:8443",
         true,
         "allowed.example\nshop.example:8443\n",
         "blocked.example"},
        {"block, unticked",
         "https://shop.example/plra",
         {.Allowed = false, .Remember = false},
         "shop.example",
         true,
         "allowed.example\n",
         "blocked.example"},
        // The block list had no final line end; written back it has one.
        {"block, ticked",
         "https://shop.example/plra",
         {.Allowed = false, .Remember = true},
         "shop.example",
         true,
         "allowed.example\n",
         "blocked.example\nshop.example\n"},
        // An empty key is never written, whatever the answer says.
        {"empty origin, allow",
         "/plra",
         {.Allowed = true, .Remember = true},
         "Unknown Website",
         false,
         "allowed.example\n",
         "blocked.example"},
        {"empty origin, block",
         "",
         {.Allowed = false, .Remember = true},
         "Unknown Website",
         false,
         "allowed.example\n",
         "blocked.example"},
        // Nor is the key of sandboxed frames and local file pages.
        {"null origin, allow",
         "null/plra",
         {.Allowed = true, .Remember = true},
         "null",
         false,
         "allowed.example\n",
         "blocked.example"},
        {"null origin, block",
         "null",
         {.Allowed = false, .Remember = true},
         "null",
         false,
         "allowed.example\n",
         "blocked.example"},
        // A trailing dot is remembered without it.
        {"trailing dot, block, ticked",
         "https://Shop.example./plra",
         {.Allowed = false, .Remember = true},
         "shop.example",
         true,
         "allowed.example\n",
         "blocked.example\nshop.example\n"},
    };
    for (const auto& c : cases) {
        // Ticked rows leave a line behind. Without this reset, "shop.example:8443" from the second
        // row would still be in the list when the third is checked.
        WriteFile(WhiteList(), "allowed.example\n");
        WriteFile(BlackList(), "blocked.example");
        ScriptedInteraction user;
        user.SiteAnswers.push_back(c.Answer);

        EXPECT_EQ(AskPermission(c.Origin, user), c.Answer.Allowed) << c.Name;

        // An ASSERT, because the next lines read element 0. When it fails, the remaining rows are
        // not run.
        ASSERT_EQ(user.SiteQuestions.size(), 1U) << c.Name;
        EXPECT_EQ(user.SiteQuestions[0].SiteText.toStdString(), c.ShownSite) << c.Name;
        EXPECT_EQ(user.SiteQuestions[0].CanRemember, c.CanRemember) << c.Name;
        EXPECT_TRUE(user.Messages.empty()) << c.Name;
        EXPECT_EQ(ReadFile(WhiteList()), c.WhiteAfter) << c.Name;
        EXPECT_EQ(ReadFile(BlackList()), c.BlackAfter) << c.Name;
    }
}

TEST_F(AskPermissionTest, RememberedAnswersDecideTheNextLookup)
{
    ScriptedInteraction user;
    // Used up in order: the first call is allowed, the second blocked.
    user.SiteAnswers = {{.Allowed = true, .Remember = true}, {.Allowed = false, .Remember = true}};
    // Makes sure that the Allowed found below comes from the answer and not from the starting
    // lists.
    ASSERT_EQ(GetSitePermission("https://good.example/plra"), SitePermission::NotListed);

    EXPECT_TRUE(AskPermission("https://good.example/plra", user));
    EXPECT_FALSE(AskPermission("https://bad.example:8080/plra", user));

    // The session looks up the bare origin and the router the origin with
    // "/plra"; both see the remembered answers.
    EXPECT_EQ(GetSitePermission("https://GOOD.example"), SitePermission::Allowed);
    EXPECT_EQ(GetSitePermission("https://good.example/plra"), SitePermission::Allowed);
    EXPECT_EQ(GetSitePermission("https://bad.example:8080"), SitePermission::Blocked);
    // The port is part of the key, so blocking "bad.example:8080" leaves the site without a port
    // unlisted.
    EXPECT_EQ(GetSitePermission("https://bad.example"), SitePermission::NotListed);
}

// "[::1]:8443" and "[::1:8443]" are two sites: the question names each as it
// is, and the answer remembered for one does not decide the other.
TEST_F(AskPermissionTest, IPv6SitesWithAndWithoutAPortAreAskedAndRememberedApart)
{
    ScriptedInteraction user;
    user.SiteAnswers = {{.Allowed = true, .Remember = true}, {.Allowed = false, .Remember = true}};

    EXPECT_TRUE(AskPermission("http://[::1]:8443/plra", user));
    EXPECT_EQ(GetSitePermission("http://[::1]:8443"), SitePermission::Allowed);
    // Has to come before the second question, whose answer puts this site on the black list.
    EXPECT_EQ(GetSitePermission("http://[::1:8443]"), SitePermission::NotListed);
    EXPECT_FALSE(AskPermission("http://[::1:8443]/plra", user));

    ASSERT_EQ(user.SiteQuestions.size(), 2U);
    EXPECT_EQ(user.SiteQuestions[0].SiteText.toStdString(), "[::1]:8443");
    EXPECT_EQ(user.SiteQuestions[1].SiteText.toStdString(), "[::1:8443]");
    // The brackets are kept in the files. Without them both sites would be written as "::1:8443".
    EXPECT_EQ(ReadFile(WhiteList()), "allowed.example\n[::1]:8443\n");
    EXPECT_EQ(ReadFile(BlackList()), "blocked.example\n[::1:8443]\n");
    EXPECT_EQ(GetSitePermission("http://[::1]:8443/plra"), SitePermission::Allowed);
    EXPECT_EQ(GetSitePermission("http://[::1:8443]/plra"), SitePermission::Blocked);
}

TEST_F(AskPermissionTest, AFailedWriteIsShownAndTheAnswerStands)
{
    // The rows build on each other, as the settings directory is not restored between them. The
    // missing directory must come last: create_directory in the other row needs its parent to
    // exist.
    const struct
    {
        const char* Name;
        bool Allowed;
        void (*Break)(const std::filesystem::path& settings);
        const char* FailingList;
    } cases[] = {
        {"allow list is a directory", true,
         [](const std::filesystem::path& settings) {
             // The file has to go first, since a directory cannot be created under a name that a
             // file holds.
             std::filesystem::remove(settings / "white_list");
             std::filesystem::create_directory(settings / "white_list");
         },
         "white_list"},
        {"settings directory missing", false,
         [](const std::filesystem::path& settings) { std::filesystem::remove_all(settings); }, "black_list"},
    };
    const std::string prefix = "Cannot write to White/Black Lists: ";
    for (const auto& c : cases) {
        c.Break(SettingsDirectory());
        ScriptedInteraction user;
        user.SiteAnswers.push_back({.Allowed = c.Allowed, .Remember = true});

        EXPECT_EQ(AskPermission("https://shop.example/plra", user), c.Allowed) << c.Name;

        ASSERT_EQ(user.Messages.size(), 1U) << c.Name;
        EXPECT_EQ(user.Messages[0].Title.toStdString(), "Pellora - Error") << c.Name;
        EXPECT_EQ(user.Messages[0].Icon, MessageIcon::Error) << c.Name;
        const std::string text = user.Messages[0].Text.toStdString();
        EXPECT_EQ(text.substr(0, prefix.size()), prefix) << c.Name;
        // The path tells which list was being written: the white list for an allowed site, the
        // black list for a blocked one.
        EXPECT_NE(text.find((SettingsDirectory() / c.FailingList).string()), std::string::npos) << text;
    }
}

TEST_F(AskPermissionTest, APortThatIsNotANumberGoesToTheCaller)
{
    // No answer is queued, because the exception has to come before any question is put to the
    // user.
    ScriptedInteraction user;
    EXPECT_THROW(AskPermission("https://shop.example:https/plra", user), ConversionError);
    EXPECT_TRUE(user.SiteQuestions.empty());
}
}  // namespace
}  // namespace pellora::test
