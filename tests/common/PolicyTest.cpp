#include "common/Policy.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <span>
#include <string>

#include "common/SettingsTable.h"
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
    [[nodiscard]] SettingsSources Sources() const { return {.PolicyDirectory = m_policy.Path(), .User = nullptr}; }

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
        {"", R"(<CONFIG NetworkPrinterPorts="9100"/>)", "9100"},
        {R"(<CONFIG><NetworkPrinterPorts Value="9100"/></CONFIG>)", "", "9100"},
        // Unlocked, the policy is only the default.
        {R"(<CONFIG><NetworkPrinterPorts Value="9100"/></CONFIG>)", R"(<CONFIG NetworkPrinterPorts="631"/>)", "631"},
        {R"(<CONFIG><NetworkPrinterPorts Value="9100" Locked="False"/></CONFIG>)",
         R"(<CONFIG NetworkPrinterPorts="631"/>)", "631"},
        // An empty user value does not count.
        {R"(<CONFIG><NetworkPrinterPorts Value="9100"/></CONFIG>)", R"(<CONFIG NetworkPrinterPorts=""/>)", "9100"},
        // Locked, in any letter case.
        {R"(<CONFIG><NetworkPrinterPorts Value="9100" Locked="True"/></CONFIG>)",
         R"(<CONFIG NetworkPrinterPorts="631"/>)", "9100"},
        {R"(<CONFIG><NetworkPrinterPorts Value="9100" Locked="TRUE"/></CONFIG>)",
         R"(<CONFIG NetworkPrinterPorts="631"/>)", "9100"},
        // Locked without a value: the program's own default, not the user's.
        {R"(<CONFIG><NetworkPrinterPorts Locked="True"/></CONFIG>)", R"(<CONFIG NetworkPrinterPorts="631"/>)", ""},
        // Another setting's lock changes nothing.
        {R"(<CONFIG><Other Value="1" Locked="True"/></CONFIG>)", R"(<CONFIG NetworkPrinterPorts="631"/>)", "631"},
        // A root attribute is a default, as in plra.config.
        {R"(<CONFIG NetworkPrinterPorts="9100"/>)", "", "9100"},
        {R"(<CONFIG networkprinterports="9100"/>)", R"(<CONFIG NetworkPrinterPorts="631"/>)", "631"},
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
        EXPECT_EQ(ReadSetting(settings::kNetworkPrinterPorts, Sources()), c.Value) << c.Policy << " / " << c.User;
    }
}

TEST_F(PolicyTest, NestedKeysAndTypedReaders)
{
    WritePolicy(R"(<CONFIG><Printing><Timeout Value="30" Locked="True"/></Printing>)"
                R"(<Ask Value="False"/><Count Value="seven"/></CONFIG>)");
    WriteUserSettings(R"(<CONFIG Ask="true"><Printing Timeout="5"/></CONFIG>)");
    const auto integer = [](std::string_view name, int defaultValue) {
        return IntegerSetting{.Name = name, .Default = defaultValue, .Lowest = 0, .Highest = 100, .Lockable = true};
    };
    const auto boolean = [](std::string_view name) {
        return BooleanSetting{.Name = name, .Default = false, .Lockable = true, .Safe = false, .SafeMeaning = {}};
    };
    testing::internal::CaptureStderr();  // names the table does not know
    EXPECT_EQ(ReadSetting(TextSetting{.Name = "Printing/Timeout", .Default = "", .Lockable = true}, Sources()), "30");
    EXPECT_EQ(ReadSetting(integer("Printing/Timeout", 0), Sources()), 30);
    EXPECT_EQ(ReadSetting(integer("Count", 4), Sources()), 4);
    EXPECT_EQ(ReadSetting(integer("Missing", -1), Sources()), -1);
    EXPECT_TRUE(ReadSetting(boolean("Ask"), Sources()));
    EXPECT_FALSE(ReadSetting(boolean("Missing"), Sources()));
    static_cast<void>(testing::internal::GetCapturedStderr());
}

// A policy.conf that exists but cannot be read or parsed fails closed: every
// setting it may lock keeps the program's own default, whatever the user says
// (an empty text here), and the problem is logged once.
TEST_F(PolicyTest, AnUnreadablePolicyLocksTheDefaultsAndIsLoggedOnce)
{
    WriteUserSettings(R"(<CONFIG NetworkPrinterPorts="631"/>)");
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
        {"not XML", [](const fs::path& file) { test::WriteFile(file, "<CONFIG><NetworkPrinterPorts Value="); }, "",
         " is not well-formed XML: "},
        {"empty", [](const fs::path& file) { test::WriteFile(file, " \n"); }, "", " is empty."},
    };
    const IntegerSetting portsAsNumber{
        .Name = settings::kNetworkPrinterPorts.Name, .Default = 7, .Lowest = 1, .Highest = 65535, .Lockable = true};
    for (const Case& c : cases) {
        const test::TemporaryDirectory policy;
        c.Make(policy / "policy.conf");
        for (int round = 0; round < 2; ++round) {
            testing::internal::CaptureStderr();
            EXPECT_EQ(ReadSetting(settings::kNetworkPrinterPorts, {.PolicyDirectory = policy.Path()}), c.Value)
                << c.Name;
            // The same value read as a number.
            EXPECT_EQ(ReadSetting(portsAsNumber, {.PolicyDirectory = policy.Path()}), *c.Why == '\0' ? 631 : 7)
                << c.Name;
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
    const BooleanSetting& ask = settings::kAskUnknownSites;
    WriteUserSettings(R"(<CONFIG AskUnknownSites="True" NetworkPrinterPorts="631"/>)");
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
        {R"(<CONFIG><NetworkPrinterPorts Value="9100" Locked="True"/></CONFIG>)", true, "9100", false, false},
        {R"(<CONFIG><networkprinterports value="9100" locked="1"/></CONFIG>)", true, "9100", false, false},
        // Root attributes are defaults the user's values beat.
        {R"(<CONFIG AskUnknownSites="False" NetworkPrinterPorts="9100"/>)", true, "631", false, false},
        {R"(<CONFIG AskUnknownSites="Nein"/>)", true, "631", true, false},
        // Given both ways, or twice as attributes, a setting is named twice.
        {R"(<CONFIG AskUnknownSites="True"><AskUnknownSites Value="True" Locked="True"/></CONFIG>)", false, "631", true,
         true},
        {R"(<CONFIG AskUnknownSites="True" askunknownsites="True"/>)", false, "631", true, true},
        // What the policy cannot say locks the safe value, and is reported.
        {R"(<CONFIG><AskUnknownSites Value="Nein" Locked="True"/></CONFIG>)", false, "631", true, true},
        {R"(<CONFIG><AskUnknownSites Value="&no;" Locked="True"/></CONFIG>)", false, "631", true, true},
        {R"(<CONFIG><AskUnknownSites Value="2" Locked="True"/></CONFIG>)", false, "631", true, true},
        {R"(<CONFIG><AskUnknownSites Value="Nein"/></CONFIG>)", true, "631", true, false},
        {R"(<CONFIG><AskUnknownSites Value="False" Locked="maybe"/></CONFIG>)", false, "631", true, false},
        {R"(<CONFIG><AskUnknownSites Value="True"/><askunknownsites Value="True"/></CONFIG>)", false, "631", true,
         true},
        {R"(<CONFIG><AskUnknownSites Value="True" value="False" Locked="True"/></CONFIG>)", false, "631", true, true},
        {R"(<CONFIG><NetworkPrinterPorts Value="9100"/><NETWORKPRINTERPORTS Value="9101"/></CONFIG>)", true, "", true,
         false},
        {R"(<CONFIG><AskUnknownSites Value="True" Locked="True"/><NetworkPrinterPorts Value="9100" Locked="True"/><X></CONFIG>)",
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
        EXPECT_EQ(ReadSetting(ask, Sources()), c.Ask) << name;
        EXPECT_EQ(ReadSetting(settings::kNetworkPrinterPorts, Sources()), c.Ports) << name;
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
    WriteUserSettings(R"(<CONFIG ConversionTimeoutSeconds="5" MessageMemoryLimitMiB="x"/>)");
    const struct
    {
        const char* Policy;
        int Timeout;
    } cases[] = {
        {R"(<CONFIG><ConversionTimeoutSeconds Value=" 30 " Locked="True"/></CONFIG>)", 30},
        {R"(<CONFIG><conversiontimeoutseconds value="&#51;0" locked="yes"/></CONFIG>)", 30},
        {R"(<CONFIG><ConversionTimeoutSeconds Value="+30" Locked="True"/></CONFIG>)", 30},
        // A number the program cannot read keeps its default where it counts.
        {R"(<CONFIG><ConversionTimeoutSeconds Value="thirty" Locked="True"/></CONFIG>)", 120},
        {R"(<CONFIG><ConversionTimeoutSeconds Value="0" Locked="True"/></CONFIG>)", 120},
        {R"(<CONFIG><ConversionTimeoutSeconds Value="thirty"/></CONFIG>)", 5},
        {R"(<CONFIG><ConversionTimeoutSeconds Value="30"/></CONFIG>)", 5},
    };
    for (const auto& c : cases) {
        WritePolicy(c.Policy);
        testing::internal::CaptureStderr();
        EXPECT_EQ(ReadSetting(settings::kConversionTimeoutSeconds, Sources()), c.Timeout) << c.Policy;
        static_cast<void>(testing::internal::GetCapturedStderr());
    }
    // The user's value that is no number leaves the policy's default.
    WritePolicy(R"(<CONFIG><MessageMemoryLimitMiB Value="64"/></CONFIG>)");
    EXPECT_EQ(ReadSetting(settings::kMessageMemoryLimitMiB, Sources()), 64);
}

// Each problem of a file is logged, not only the first; at the start, and
// again at each change of the file, never at each read of the same file.
TEST_F(PolicyTest, LogsEveryProblemOnceForEachContent)
{
    const std::string twoProblems =
        R"(<CONFIG><AskUnknownSites Value="False" Locked="maybe"/><NetworkPrinterPorts Value="1"/><networkprinterports Value="2"/></CONFIG>)";
    const std::string lockProblem = "AskUnknownSites Locked=\"maybe\", which is neither yes nor no";
    const std::string twiceProblem = "names the setting NetworkPrinterPorts more than once";
    const auto read = [this] {
        testing::internal::CaptureStderr();
        static_cast<void>(ReadSetting(settings::kConversionTimeoutSeconds, Sources()));
        static_cast<void>(ReadSetting(settings::kConversionTimeoutSeconds, Sources()));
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

// The same rule reads the user's numbers and the policy's: blanks and a '+'
// around the digits, nothing else, and only numbers the setting takes.
TEST_F(PolicyTest, UserNumbersReadByTheSameRule)
{
    const struct
    {
        const char* User;
        int Limit;
    } cases[] = {
        {"12", 12},    {" 12", 12},   {"+12", 12},     {"12 ", 12},    {"&#9;12&#10;", 12},   {"0", 1024},
        {"-12", 1024}, {"1 2", 1024}, {"12MiB", 1024}, {"0x10", 1024}, {"99999999999", 1024}, {"", 1024},
    };
    for (const auto& c : cases) {
        WriteUserSettings(std::string(R"(<CONFIG MessageMemoryLimitMiB=")") + c.User + R"("/>)");
        EXPECT_EQ(ReadSetting(settings::kMessageMemoryLimitMiB, Sources()), c.Limit) << '"' << c.User << '"';
    }
}

// A misspelt name changes nothing, so it is reported: once per process for
// each file and name, however often the files are read. So is a setting the
// policy may not set, which keeps the user's value.
TEST_F(PolicyTest, NamesTheTableDoesNotKnowAreReportedOnce)
{
    WritePolicy(R"(<CONFIG AskUnknownSite="False"><Kiosk Value="1"/><AutoRestart Value="False" Locked="True"/>)"
                R"(<Printing><Timeout Value="3"/></Printing><AskUnknownSites Value="True"/></CONFIG>)");
    WriteUserSettings(R"(<CONFIG AutoRestrat="False" AskUnknownSites="True"><Printing Copies="2"/></CONFIG>)");
    const fs::path policy = PolicyDirectory() / "policy.conf";
    const fs::path user = SettingsDirectory() / "plra.config";
    const std::string expected[] = {
        "policy problem: The administrators' policy \"" + policy.string() +
            "\" names the setting AskUnknownSite, which Pellora does not know, so it is ignored.",
        "policy problem: The administrators' policy \"" + policy.string() +
            "\" names the setting Kiosk, which Pellora does not know, so it is ignored.",
        "policy problem: The administrators' policy \"" + policy.string() +
            "\" names the setting Printing/Timeout, which Pellora does not know, so it is ignored.",
        "policy problem: The administrators' policy \"" + policy.string() +
            "\" names the setting AutoRestart, which each user sets for themselves, so the policy's value is "
            "ignored.",
        "settings problem: The settings file \"" + user.string() +
            "\" names the setting AutoRestrat, which Pellora does not know, so it is ignored.",
        "settings problem: The settings file \"" + user.string() +
            "\" names the setting Printing/Copies, which Pellora does not know, so it is ignored.",
    };
    for (int round = 0; round < 2; ++round) {
        testing::internal::CaptureStderr();
        EXPECT_TRUE(ReadSetting(settings::kAskUnknownSites, Sources()));
        EXPECT_TRUE(ReadSetting(settings::kAutoRestart, Sources()));
        const std::string log = testing::internal::GetCapturedStderr();
        if (round == 1) {
            EXPECT_EQ(log, "");
            continue;
        }
        for (const std::string& line : expected) {
            EXPECT_NE(log.find(line + "\n"), std::string::npos) << line << "\nin:\n" << log;
        }
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), std::ssize(expected)) << log;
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
