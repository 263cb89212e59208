#include "common/TextFormat.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace pellora
{
namespace
{
TEST(TextFormatTest, FillsPlaceholdersInAnyOrderAndNeverRescansArguments)
{
    struct Case
    {
        std::string_view Pattern;
        std::string Expected;
    };
    const Case cases[] = {
        {"The printer \"%1\" is not installed.", "The printer \"%2 at 100%\" is not installed."},
        {"%2 before %1", "second before %2 at 100%"},
        {"%1%1", "%2 at 100%%2 at 100%"},
        // No third argument, a lone '%', a '%' at the end, and %0: left as written.
        {"%3 and 50% and %0 and %", "%3 and 50% and %0 and %"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatText(c.Pattern, {"%2 at 100%", "second"}), c.Expected) << c.Pattern;
    }
}
}  // namespace
}  // namespace pellora
