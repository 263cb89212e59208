#include <gtest/gtest.h>
#include <string>

#include "desktop/sites/SiteLists.h"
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
// One syntax error, far from the setting.
constexpr const char* kBroken =
    R"(<?xml version="1.0"?><CONFIG><AskUnknownSites Value="True" Locked="True"/><Other Value="1"></CONFIG>)";
constexpr const char* kUserAsks = R"(<CONFIG AskUnknownSites="True"/>)";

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
    // The policy fails closed: what it says in any form, and what it cannot
    // say, refuses unknown sites without a question.
    {"locked 0", "", "", R"(<CONFIG><AskUnknownSites Value="0" Locked="True"/></CONFIG>)", "", "", kUserAsks,
     SitePermission::Blocked},
    {"locked No", "", "", R"(<CONFIG><AskUnknownSites Value="No" Locked="yes"/></CONFIG>)", "", "", kUserAsks,
     SitePermission::Blocked},
    {"locked with a blank", "", "", R"(<CONFIG><AskUnknownSites Value=" False" Locked=" TRUE "/></CONFIG>)", "", "",
     kUserAsks, SitePermission::Blocked},
    {"locked character reference", "", "", R"(<CONFIG><AskUnknownSites Value="&#48;" Locked="&#49;"/></CONFIG>)", "",
     "", kUserAsks, SitePermission::Blocked},
    {"lower-case names", "", "", R"(<config><askunknownsites value="false" locked="true"/></config>)", "", "",
     kUserAsks, SitePermission::Blocked},
    {"locked value neither yes nor no", "", "", R"(<CONFIG><AskUnknownSites Value="Nein" Locked="True"/></CONFIG>)", "",
     "", kUserAsks, SitePermission::Blocked},
    {"locked undefined entity", "", "", R"(<CONFIG><AskUnknownSites Value="&yes;" Locked="True"/></CONFIG>)", "", "",
     kUserAsks, SitePermission::Blocked},
    {"named twice", "", "",
     R"(<CONFIG><AskUnknownSites Value="True"/><ASKUNKNOWNSITES Value="True" Locked="True"/></CONFIG>)", "", "",
     kUserAsks, SitePermission::Blocked},
    {"not well-formed", "", "", kBroken, "", "", kUserAsks, SitePermission::Blocked},
    {"not well-formed, the system allow list", kKey, "", kBroken, "", "", kUserAsks, SitePermission::Allowed},
    {"not well-formed, the user's allow list", "", "", kBroken, kKey, "", kUserAsks, SitePermission::Allowed},
    {"locked Yes", "", "", R"(<CONFIG><AskUnknownSites Value="Yes" Locked="1"/></CONFIG>)", "", "",
     R"(<CONFIG AskUnknownSites="no"/>)", SitePermission::NotListed},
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

// A line in any list names the site written on it, however the address was
// pasted: blanks, scheme, path and default port do not count.
TEST_F(SitePolicyTest, ListLinesNameTheSiteWrittenOnThem)
{
    const char* lines[] = {"shop.example \n",
                           "\tshop.example\n",
                           "https://shop.example\n",
                           "https://shop.example:443\n",
                           "HTTPS://Shop.Example:443/\n",
                           "shop.example:443\n",
                           " https://shop.example \r\n",
                           "a.example\n\tshop.example.\n"};
    const struct
    {
        const char* Name;
        bool System;
        SiteList List;
        SitePermission Expected;
    } lists[] = {
        {"system block list", true, SiteList::Block, SitePermission::Blocked},
        {"system allow list", true, SiteList::Allow, SitePermission::Allowed},
        {"user's allow list", false, SiteList::Allow, SitePermission::Allowed},
        {"user's block list", false, SiteList::Block, SitePermission::Blocked},
    };
    for (const auto& list : lists) {
        for (const char* line : lines) {
            const TemporaryDirectory policy;
            for (const SiteList each : {SiteList::Allow, SiteList::Block}) {
                WriteFile(GetSiteListPath(policy.Path(), each), list.System && each == list.List ? line : "");
                WriteFile(GetSiteListPath(SettingsDirectory(), each), !list.System && each == list.List ? line : "");
            }
            EXPECT_EQ(GetSitePermission("https://shop.example", policy.Path()), list.Expected)
                << list.Name << ": " << testing::PrintToString(line);
            EXPECT_EQ(GetSitePermission("https://shop.example:8443", policy.Path()), SitePermission::NotListed)
                << list.Name << ": " << testing::PrintToString(line);
        }
    }
}

// A policy.conf that cannot be read refuses every site on no allow list
// without a question, says so once on standard error, and gives the tray a
// whole sentence; fixed, it is quiet again.
TEST_F(SitePolicyTest, AnUnreadablePolicyRefusesUnknownSitesAndSaysWhy)
{
    const TemporaryDirectory policy;
    const fs::path file = policy / "policy.conf";
    fs::create_directory(file);
    WriteFile(SettingsDirectory() / "plra.config", kUserAsks);

    testing::internal::CaptureStderr();
    EXPECT_EQ(GetSitePermission(kOrigin, policy.Path()), SitePermission::Blocked);
    EXPECT_EQ(GetSitePermission(kOrigin, policy.Path()), SitePermission::Blocked);
    const std::string log = testing::internal::GetCapturedStderr();
    const std::string sentence = "The administrators' policy \"" + file.string() + "\" cannot be read: Is a directory.";
    EXPECT_NE(log.find("policy problem: " + sentence), std::string::npos) << log;
    EXPECT_EQ(log.find(sentence), log.rfind(sentence)) << "reported more than once: " << log;

    const std::optional<std::string> problem = SitePolicyProblem(policy.Path());
    ASSERT_TRUE(problem.has_value());
    EXPECT_EQ(problem->substr(0, sentence.size()), sentence);
    EXPECT_TRUE(problem->ends_with(" Only sites on the allow lists can print.")) << *problem;

    fs::remove(file);
    WriteFile(file, kAskNever);
    EXPECT_EQ(SitePolicyProblem(policy.Path()), std::nullopt);
    WriteFile(file, R"(<CONFIG><AskUnknownSites Value="Nein" Locked="True"/></CONFIG>)");
    const std::optional<std::string> value = SitePolicyProblem(policy.Path());
    ASSERT_TRUE(value.has_value());
    EXPECT_NE(value->find("AskUnknownSites the value \"Nein\""), std::string::npos) << *value;
    EXPECT_TRUE(value->ends_with(" Only sites on the allow lists can print.")) << *value;
    fs::remove(file);
    EXPECT_EQ(SitePolicyProblem(policy.Path()), std::nullopt);
    EXPECT_EQ(GetSitePermission(kOrigin, policy.Path()), SitePermission::NotListed);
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
