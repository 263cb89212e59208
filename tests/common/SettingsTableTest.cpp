/*
 * Checks that setting names stay distinct when letter case is ignored, and that whole numbers are
 * read by one rule under different ranges. The first test walks settings::kAll itself, so a new
 * row is covered as soon as it is added. The second gives the same texts to ParseSettingInteger
 * with two settings, which tells a badly formed number from one that is merely out of range.
 */
#include "common/SettingsTable.h"

#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <string>

#include "common/Ascii.h"

namespace pellora
{
namespace
{
// Policy names compare in any letter case: two rows that differ only there
// would be one setting to the administrator and two to the program.
TEST(SettingsTableTest, EachNameOnceInAnyLetterCase)
{
    for (const settings::KnownSetting& setting : settings::kAll) {
        int found = 0;
        // The inner loop also meets the row itself, so a count of 1 means no other row shares the
        // name.
        for (const settings::KnownSetting& other : settings::kAll) {
            found += ascii::EqualsIgnoringCase(setting.Name, other.Name) ? 1 : 0;
        }
        EXPECT_EQ(found, 1) << setting.Name;
        // With true the lookup ignores case and gives back the table's spelling; with false a
        // lower-cased name is found only where the table spells it that way.
        EXPECT_EQ(FindSetting(ascii::ToLower(setting.Name), true)->Name, setting.Name);
        EXPECT_EQ(FindSetting(ascii::ToLower(setting.Name), false).has_value(),
                  ascii::ToLower(setting.Name) == setting.Name);
    }
    EXPECT_FALSE(FindSetting("AskUnknownSite", true));
}

TEST(SettingsTableTest, WholeNumbersReadOneWay)
{
    const IntegerSetting percent{.Name = "Percent", .Default = 50, .Lowest = 1, .Highest = 100, .Lockable = true};
    // Takes any int from 0 up, so "101" passes here and fails for percent, while "2147483648" is
    // one too many for both.
    const IntegerSetting any{
        .Name = "Any", .Default = 0, .Lowest = 0, .Highest = std::numeric_limits<int>::max(), .Lockable = true};
    const struct
    {
        std::string Text;
        std::optional<int> Percent;
        std::optional<int> Any;
    } cases[] = {
        {"12", 12, 12},
        {" 12", 12, 12},
        {"+12", 12, 12},
        {"\t+12\r\n", 12, 12},
        {"007", 7, 7},
        {"1", 1, 1},
        {"100", 100, 100},
        {"0", std::nullopt, 0},
        {"101", std::nullopt, 101},
        {"2147483647", std::nullopt, 2147483647},
        {"2147483648", std::nullopt, std::nullopt},
        {"99999999999999999999999", std::nullopt, std::nullopt},
        {"-1", std::nullopt, std::nullopt},
        {"-0", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"+", std::nullopt, std::nullopt},
        {"++1", std::nullopt, std::nullopt},
        {"+ 1", std::nullopt, std::nullopt},
        {"1 2", std::nullopt, std::nullopt},
        {"12x", std::nullopt, std::nullopt},
        {"0x1A", std::nullopt, std::nullopt},
        {"1e2", std::nullopt, std::nullopt},
        {"\xD9\xA1", std::nullopt, std::nullopt},  // an Arabic-Indic one
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseSettingInteger(c.Text, percent), c.Percent) << '"' << c.Text << '"';
        EXPECT_EQ(ParseSettingInteger(c.Text, any), c.Any) << '"' << c.Text << '"';
    }
}
}  // namespace
}  // namespace pellora
