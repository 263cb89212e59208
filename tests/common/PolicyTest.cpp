#include "common/Policy.h"

#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <span>
#include <string>

#include "tests/support/SiteListHome.h"
#include "tests/support/TemporaryDirectory.h"

namespace pellora
{
namespace
{
namespace fs = std::filesystem;

constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

// A throw-away home with the user's plra.config and a policy directory of the
// test's own.
class PolicyTest : public test::SiteListHome
{
protected:
    void WriteUserSettings(std::string_view root) const
    {
        test::WriteFile(SettingsDirectory() / "plra.config", std::string(kDeclaration) + std::string(root) + "\n");
    }
    void WritePolicy(std::string_view root) const
    {
        test::WriteFile(m_policy / "policy.conf", std::string(kDeclaration) + std::string(root) + "\n");
    }
    [[nodiscard]] const fs::path& PolicyDirectory() const { return m_policy.Path(); }

    test::TemporaryDirectory m_policy;
};

TEST_F(PolicyTest, LockedPolicyBeatsTheUserElseTheUserBeatsThePolicy)
{
    struct Case
    {
        std::string_view Policy;  // empty: no policy file
        std::string_view User;    // empty: no settings file
        std::string_view Value;
    };
    const Case cases[] = {
        {"", "", ""},
        {"", R"(<CONFIG Ports="9100"/>)", "9100"},
        {R"(<CONFIG><Ports Value="9100"/></CONFIG>)", "", "9100"},
        // Unlocked, the policy is only the default.
        {R"(<CONFIG><Ports Value="9100"/></CONFIG>)", R"(<CONFIG Ports="631"/>)", "631"},
        {R"(<CONFIG><Ports Value="9100" Locked="False"/></CONFIG>)", R"(<CONFIG Ports="631"/>)", "631"},
        // An empty user value does not count.
        {R"(<CONFIG><Ports Value="9100"/></CONFIG>)", R"(<CONFIG Ports=""/>)", "9100"},
        // Locked, in any letter case.
        {R"(<CONFIG><Ports Value="9100" Locked="True"/></CONFIG>)", R"(<CONFIG Ports="631"/>)", "9100"},
        {R"(<CONFIG><Ports Value="9100" Locked="TRUE"/></CONFIG>)", R"(<CONFIG Ports="631"/>)", "9100"},
        // Locked without a value: the program's own default, not the user's.
        {R"(<CONFIG><Ports Locked="True"/></CONFIG>)", R"(<CONFIG Ports="631"/>)", ""},
        // Another setting's lock changes nothing.
        {R"(<CONFIG><Other Value="1" Locked="True"/></CONFIG>)", R"(<CONFIG Ports="631"/>)", "631"},
        // A root attribute is not how the policy names a setting.
        {R"(<CONFIG Ports="9100"/>)", "", ""},
    };
    for (const Case& c : cases) {
        fs::remove(PolicyDirectory() / "policy.conf");
        fs::remove(SettingsDirectory() / "plra.config");
        if (!c.Policy.empty()) {
            WritePolicy(c.Policy);
        }
        if (!c.User.empty()) {
            WriteUserSettings(c.User);
        }
        EXPECT_EQ(ReadSetting("Ports", PolicyDirectory()), c.Value) << c.Policy << " / " << c.User;
    }
}

TEST_F(PolicyTest, NestedKeysAndTypedReaders)
{
    WritePolicy(R"(<CONFIG><Printing><Timeout Value="30" Locked="True"/></Printing>)"
                R"(<Ask Value="False"/><Count Value="seven"/></CONFIG>)");
    WriteUserSettings(R"(<CONFIG Ask="true"><Printing Timeout="5"/></CONFIG>)");
    EXPECT_EQ(ReadSetting("Printing/Timeout", PolicyDirectory()), "30");
    EXPECT_EQ(ReadSettingInteger("Printing/Timeout", 0, PolicyDirectory()), 30);
    EXPECT_EQ(ReadSettingInteger("Count", 4, PolicyDirectory()), 4);
    EXPECT_EQ(ReadSettingInteger("Missing", -1, PolicyDirectory()), -1);
    EXPECT_TRUE(ReadSettingBoolean("Ask", false, PolicyDirectory()));
    EXPECT_FALSE(ReadSettingBoolean("Missing", false, PolicyDirectory()));
}

// A policy.conf that exists but cannot be read or parsed fails closed: every
// setting it may lock keeps the program's own default, whatever the user says
// (an empty text here), and the problem is logged once.
TEST_F(PolicyTest, AnUnreadablePolicyLocksTheDefaultsAndIsLoggedOnce)
{
    WriteUserSettings(R"(<CONFIG Ports="631"/>)");
    struct Case
    {
        const char* Name;
        std::function<void(const fs::path&)> Make;
        std::string_view Value;
        const char* Why;  // empty: nothing logged
    };
    const Case cases[] = {
        {"missing", [](const fs::path&) {}, "631", ""},
        {"a directory", [](const fs::path& file) { fs::create_directory(file); }, "",
         " cannot be read: Is a directory."},
        {"not XML", [](const fs::path& file) { test::WriteFile(file, "<CONFIG><Ports Value="); }, "",
         " is not well-formed XML: "},
        {"empty", [](const fs::path& file) { test::WriteFile(file, " \n"); }, "", " is empty."},
    };
    for (const Case& c : cases) {
        const test::TemporaryDirectory policy;
        c.Make(policy / "policy.conf");
        for (int round = 0; round < 2; ++round) {
            testing::internal::CaptureStderr();
            EXPECT_EQ(ReadSetting("Ports", policy.Path()), c.Value) << c.Name;
            EXPECT_EQ(ReadSettingInteger("Ports", 7, policy.Path()), *c.Why == '\0' ? 631 : 7) << c.Name;
            const std::string log = testing::internal::GetCapturedStderr();
            if (*c.Why != '\0' && round == 0) {
                const std::string line =
                    "policy problem: The administrators' policy \"" + (policy / "policy.conf").string() + "\"" + c.Why;
                EXPECT_NE(log.find(line), std::string::npos) << c.Name << ": " << log;
                EXPECT_EQ(log.find(line), log.rfind(line)) << c.Name << ": " << log;
            } else {
                EXPECT_EQ(log, "") << c.Name << " round " << round;
            }
        }
    }
}

// policy.conf in every form the attack run tried, and good forms, against a
// user who asks for unknown sites and sets Ports: the value the program uses,
// whether the tray hears of a problem, and whether that problem forces the
// safe value (PolicyProblem then says what it means).
TEST_F(PolicyTest, ReadsEveryFormAndFailsClosed)
{
    const BooleanSetting ask{.Key = "AskUnknownSites",
                             .Default = true,
                             .Safe = false,
                             .SafeMeaning = "Only sites on the allow lists can print."};
    WriteUserSettings(R"(<CONFIG AskUnknownSites="True" Ports="631"/>)");
    struct Case
    {
        const char* Policy;  // nullptr: no policy file
        bool Ask;
        std::string_view Ports;
        bool Problem;
        bool Safe;
    };
    const Case cases[] = {
        {nullptr, true, "631", false, false},
        {"<CONFIG/>", true, "631", false, false},
        {R"(<CONFIG><AskUnknownSites Value="False" Locked="True"/></CONFIG>)", false, "631", false, false},
        {R"(<CONFIG><AskUnknownSites Value="0" Locked="True"/></CONFIG>)", false, "631", false, false},
        {R"(<CONFIG><AskUnknownSites Value="No" Locked="True"/></CONFIG>)", false, "631", false, false},
        {R"(<CONFIG><AskUnknownSites Value=" False" Locked="True"/></CONFIG>)", false, "631", false, false},
        {R"(<CONFIG><AskUnknownSites Value="&#9;false&#10;" Locked="True"/></CONFIG>)", false, "631", false, false},
        {R"(<CONFIG><AskUnknownSites Value="&#48;" Locked="True"/></CONFIG>)", false, "631", false, false},
        {R"(<CONFIG><AskUnknownSites Value="&#x4E;o" Locked="&#x31;"/></CONFIG>)", false, "631", false, false},
        {R"(<CONFIG><AskUnknownSites Value="False" Locked="yes"/></CONFIG>)", false, "631", false, false},
        {R"(<CONFIG><AskUnknownSites Value="False" Locked=" TRUE "/></CONFIG>)", false, "631", false, false},
        {R"(<CONFIG><askunknownsites value="False" locked="true"/></CONFIG>)", false, "631", false, false},
        {R"(<config><ASKUNKNOWNSITES VALUE="FALSE" LOCKED="TRUE"/></config>)", false, "631", false, false},
        // Unlocked, the policy is the user's default only.
        {R"(<CONFIG><AskUnknownSites Value="False"/></CONFIG>)", true, "631", false, false},
        // Locked without a value: the program's own default.
        {R"(<CONFIG><AskUnknownSites Locked="True"/></CONFIG>)", true, "631", false, false},
        {R"(<CONFIG><AskUnknownSites Value=" " Locked="True"/></CONFIG>)", true, "631", false, false},
        {R"(<CONFIG><Ports Value="9100" Locked="True"/></CONFIG>)", true, "9100", false, false},
        {R"(<CONFIG><ports value="9100" locked="1"/></CONFIG>)", true, "9100", false, false},
        // Root attributes are no settings of the policy.
        {R"(<CONFIG AskUnknownSites="False" Ports="9100"/>)", true, "631", false, false},
        // What the policy cannot say locks the safe value, and is reported.
        {R"(<CONFIG><AskUnknownSites Value="Nein" Locked="True"/></CONFIG>)", false, "631", true, true},
        {R"(<CONFIG><AskUnknownSites Value="&no;" Locked="True"/></CONFIG>)", false, "631", true, true},
        {R"(<CONFIG><AskUnknownSites Value="2" Locked="True"/></CONFIG>)", false, "631", true, true},
        {R"(<CONFIG><AskUnknownSites Value="Nein"/></CONFIG>)", true, "631", true, false},
        {R"(<CONFIG><AskUnknownSites Value="False" Locked="maybe"/></CONFIG>)", false, "631", true, false},
        {R"(<CONFIG><AskUnknownSites Value="True"/><askunknownsites Value="True"/></CONFIG>)", false, "631", true,
         true},
        {R"(<CONFIG><AskUnknownSites Value="True" value="False" Locked="True"/></CONFIG>)", false, "631", true, true},
        {R"(<CONFIG><Ports Value="9100"/><PORTS Value="9101"/></CONFIG>)", true, "", true, false},
        {R"(<CONFIG><AskUnknownSites Value="True" Locked="True"/><Ports Value="9100" Locked="True"/><X></CONFIG>)",
         false, "", true, true},
        {"not XML", false, "", true, true},
        {"", false, "", true, true},
        {R"(<?xml version="1.0"?>)", false, "", true, true},
    };
    const fs::path file = PolicyDirectory() / "policy.conf";
    for (const Case& c : cases) {
        fs::remove(file);
        if (c.Policy != nullptr) {
            test::WriteFile(file, c.Policy);
        }
        const std::string name = c.Policy == nullptr ? "no policy" : testing::PrintToString(c.Policy);
        testing::internal::CaptureStderr();
        EXPECT_EQ(ReadSettingBoolean(ask, PolicyDirectory()), c.Ask) << name;
        EXPECT_EQ(ReadSetting("Ports", PolicyDirectory()), c.Ports) << name;
        static_cast<void>(testing::internal::GetCapturedStderr());
        const std::optional<std::string> problem = PolicyProblem(PolicyDirectory(), std::span(&ask, 1));
        ASSERT_EQ(problem.has_value(), c.Problem) << name << ": " << problem.value_or("");
        if (problem) {
            const std::string says = "The administrators' policy \"" + file.string() + "\"";
            EXPECT_EQ(problem->substr(0, says.size()), says) << name;
            EXPECT_TRUE(problem->ends_with(".")) << *problem;
            EXPECT_EQ(problem->ends_with(" Only sites on the allow lists can print."), c.Safe) << *problem;
        }
    }
}

TEST_F(PolicyTest, NumbersReadWithBlanksAndReferences)
{
    WriteUserSettings(R"(<CONFIG Timeout="5" Limit="x"/>)");
    const struct
    {
        const char* Policy;
        int Timeout;
    } cases[] = {
        {R"(<CONFIG><Timeout Value=" 30 " Locked="True"/></CONFIG>)", 30},
        {R"(<CONFIG><timeout value="&#51;0" locked="yes"/></CONFIG>)", 30},
        // A number the program cannot read keeps its default where it counts.
        {R"(<CONFIG><Timeout Value="thirty" Locked="True"/></CONFIG>)", -1},
        {R"(<CONFIG><Timeout Value="thirty"/></CONFIG>)", 5},
        {R"(<CONFIG><Timeout Value="30"/></CONFIG>)", 5},
    };
    for (const auto& c : cases) {
        WritePolicy(c.Policy);
        testing::internal::CaptureStderr();
        EXPECT_EQ(ReadSettingInteger("Timeout", -1, PolicyDirectory()), c.Timeout) << c.Policy;
        static_cast<void>(testing::internal::GetCapturedStderr());
    }
    // The user's value that is no number leaves the policy's default.
    WritePolicy(R"(<CONFIG><Limit Value="64"/></CONFIG>)");
    EXPECT_EQ(ReadSettingInteger("Limit", 0, PolicyDirectory()), 64);
}

// Each problem of a file is logged, not only the first; at the start, and
// again at each change of the file, never at each read of the same file.
TEST_F(PolicyTest, LogsEveryProblemOnceForEachContent)
{
    const std::string twoProblems =
        R"(<CONFIG><AskUnknownSites Value="False" Locked="maybe"/><Ports Value="1"/><ports Value="2"/></CONFIG>)";
    const std::string lockProblem = "AskUnknownSites Locked=\"maybe\", which is neither yes nor no";
    const std::string twiceProblem = "names the setting Ports more than once";
    const auto read = [this] {
        testing::internal::CaptureStderr();
        static_cast<void>(ReadSetting("Other", PolicyDirectory()));
        static_cast<void>(ReadSetting("Other", PolicyDirectory()));
        return testing::internal::GetCapturedStderr();
    };
    const auto count = [](const std::string& log, const std::string& text) {
        std::size_t found = 0;
        for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
            ++found;
        }
        return found;
    };

    WritePolicy(twoProblems);
    const std::string first = read();
    EXPECT_EQ(count(first, lockProblem), 1U) << first;
    EXPECT_EQ(count(first, twiceProblem), 1U) << first;
    EXPECT_EQ(read(), "");

    WritePolicy("<CONFIG>");
    const std::string broken = read();
    EXPECT_EQ(count(broken, "is not well-formed XML"), 1U) << broken;
    WritePolicy("<CONFIG/>");
    EXPECT_EQ(read(), "");

    // The same problem back again is news again.
    WritePolicy(twoProblems);
    const std::string again = read();
    EXPECT_EQ(count(again, lockProblem), 1U) << again;
    EXPECT_EQ(count(again, twiceProblem), 1U) << again;
}

TEST_F(PolicyTest, ReadsPolicyFilesThroughLinks)
{
    test::WriteFile(m_policy / "real", "shop.example\n");
    fs::create_symlink(m_policy / "real", m_policy / "white_list");
    EXPECT_EQ(ReadPolicyFile(m_policy / "white_list"), "shop.example\n");
    EXPECT_EQ(ReadPolicyFile(m_policy / "missing"), "");
    EXPECT_EQ(ReadPolicyFile(m_policy / "real" / "below"), "");
}
}  // namespace
}  // namespace pellora
