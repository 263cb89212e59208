#include "common/Policy.h"

#include <gtest/gtest.h>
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

TEST_F(PolicyTest, AnUnreadablePolicyCountsAsEmptyAndIsLoggedOnce)
{
    WriteUserSettings(R"(<CONFIG Ports="631"/>)");
    struct Case
    {
        const char* Name;
        std::function<void(const fs::path&)> Make;
        bool Logged;
    };
    const Case cases[] = {
        {"missing", [](const fs::path&) {}, false},
        {"a directory", [](const fs::path& file) { fs::create_directory(file); }, true},
        {"not XML", [](const fs::path& file) { test::WriteFile(file, "<CONFIG><Ports Value="); }, true},
    };
    for (const Case& c : cases) {
        const test::TemporaryDirectory policy;
        c.Make(policy / "policy.conf");
        for (int round = 0; round < 2; ++round) {
            testing::internal::CaptureStderr();
            EXPECT_EQ(ReadSetting("Ports", policy.Path()), "631") << c.Name;
            const std::string log = testing::internal::GetCapturedStderr();
            if (c.Logged && round == 0) {
                EXPECT_NE(log.find("policy ignores \"" + (policy / "policy.conf").string() + "\": "), std::string::npos)
                    << c.Name << ": " << log;
            } else {
                EXPECT_EQ(log, "") << c.Name << " round " << round;
            }
        }
    }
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
