#include <gtest/gtest.h>
#include <string>

#include "desktop/sites/SitePermission.h"
#include "tests/support/PolicyNamespace.h"
#include "tests/support/SiteListHome.h"
#include "tests/support/TemporaryDirectory.h"

namespace pellora::test
{
namespace
{
namespace fs = std::filesystem;

constexpr const char* kOrigin = "https://shop.example:8443";
constexpr const char* kKey = "shop.example:8443\n";
constexpr const char* kAskNever = R"(<?xml version="1.0"?><CONFIG><AskUnknownSites Value="False"/></CONFIG>)";
constexpr const char* kAskNeverLocked =
    R"(<?xml version="1.0"?><CONFIG><AskUnknownSites Value="False" Locked="True"/></CONFIG>)";

struct PolicyCase
{
    const char* Name;
    const char* SystemAllow;
    const char* SystemBlock;
    const char* Policy;
    const char* UserAllow;
    const char* UserBlock;
    const char* UserSettings;
    SitePermission Expected;
};

// The administrators' lists and policy.conf against the user's lists and
// plra.config.
const PolicyCase kPolicyCases[] = {
    {"no policy", "", "", "", "", "", "", SitePermission::NotListed},
    {"system allow", kKey, "", "", "", "", "", SitePermission::Allowed},
    {"system allow beats the user's block", kKey, "", "", "", kKey, "", SitePermission::Allowed},
    {"system block beats the user's allow", "", kKey, "", kKey, "", "", SitePermission::Blocked},
    {"system block beats the system allow", kKey, kKey, "", "", "", "", SitePermission::Blocked},
    {"other sites on the system lists", "other.example\n", "third.example\n", "", kKey, "", "",
     SitePermission::Allowed},
    {"system lists ignore letter case", "SHOP.example:8443\r\n", "", "", "", "", "", SitePermission::Allowed},
    {"no question for unknown sites", "", "", kAskNever, "", "", "", SitePermission::Blocked},
    {"no question, but the user's allow list", "", "", kAskNever, kKey, "", "", SitePermission::Allowed},
    {"the user asks again where not locked", "", "", kAskNever, "", "", R"(<CONFIG AskUnknownSites="True"/>)",
     SitePermission::NotListed},
    {"a locked value beats the user's", "", "", kAskNeverLocked, "", "", R"(<CONFIG AskUnknownSites="True"/>)",
     SitePermission::Blocked},
};

class SitePolicyTest : public SiteListHome
{
protected:
    void Lay(const PolicyCase& c, const fs::path& policy) const
    {
        WriteFile(policy / "white_list", c.SystemAllow);
        WriteFile(policy / "black_list", c.SystemBlock);
        if (*c.Policy != '\0') {
            WriteFile(policy / "policy.conf", c.Policy);
        }
        WriteFile(WhiteList(), c.UserAllow);
        WriteFile(BlackList(), c.UserBlock);
        fs::remove(SettingsDirectory() / "plra.config");
        if (*c.UserSettings != '\0') {
            WriteFile(SettingsDirectory() / "plra.config", c.UserSettings);
        }
    }
};

TEST_F(SitePolicyTest, SystemListsAndPolicyDecideBeforeTheUser)
{
    for (const PolicyCase& c : kPolicyCases) {
        const TemporaryDirectory policy;
        Lay(c, policy.Path());
        EXPECT_EQ(GetSitePermission(kOrigin, policy.Path()), c.Expected) << c.Name;
        EXPECT_EQ(GetSitePermission(std::string(kOrigin) + "/plra", policy.Path()), c.Expected) << c.Name;
    }
}

// The same cases with the policy where the program really looks for it,
// /etc/pellora, laid there in a private mount namespace.
TEST_F(SitePolicyTest, ReadsThePolicyFromEtcPellora)
{
    const bool hadPolicy = fs::exists("/etc/pellora");
    const TemporaryDirectory policy;
    const std::optional<int> probe = RunWithSystemPolicy(policy.Path(), [] { return 0; });
    if (!probe) {
        GTEST_SKIP() << "a private mount namespace needs root";
    }
    for (const PolicyCase& c : kPolicyCases) {
        fs::remove(policy / "policy.conf");
        Lay(c, policy.Path());
        // The child answers with the permission it found (0, 1 or 2).
        const std::optional<int> found =
            RunWithSystemPolicy(policy.Path(), [] { return static_cast<int>(GetSitePermission(kOrigin)); });
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(*found, static_cast<int>(c.Expected)) << c.Name;
    }
    // Neither the mount nor the mount point left the namespace.
    EXPECT_EQ(fs::exists("/etc/pellora"), hadPolicy);
    EXPECT_FALSE(hadPolicy && fs::equivalent("/etc/pellora", policy.Path()));
}

TEST_F(SitePolicyTest, AnUnreadableSystemListIsEmptyNeverAllow)
{
    const TemporaryDirectory policy;
    fs::create_directory(policy / "white_list");
    WriteFile(policy / "black_list", "");
    WriteFile(BlackList(), kKey);
    testing::internal::CaptureStderr();
    EXPECT_EQ(GetSitePermission(kOrigin, policy.Path()), SitePermission::Blocked);
    EXPECT_EQ(GetSitePermission(kOrigin, policy.Path()), SitePermission::Blocked);
    const std::string log = testing::internal::GetCapturedStderr();
    const std::string line = "policy ignores \"" + (policy / "white_list").string() + "\": Is a directory";
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find(line), log.rfind(line)) << "reported more than once: " << log;
    // The program never makes or changes the administrators' files.
    EXPECT_FALSE(fs::exists(policy / "policy.conf"));
}
}  // namespace
}  // namespace pellora::test
