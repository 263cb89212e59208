#include "desktop/printing/FileGroup.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "common/Error.h"

namespace pellora
{
namespace
{
TEST(FileGroupTest, CompareByLeadingNumberOrdersByTheFirstField)
{
    const std::vector<std::string> lines = {"10,a", "9,b", "10,c,d", "-2147483648,x", "2147483647"};
    EXPECT_EQ(CompareByLeadingNumber(lines, 0, 1), 1);
    EXPECT_EQ(CompareByLeadingNumber(lines, 1, 0), -1);
    EXPECT_EQ(CompareByLeadingNumber(lines, 0, 2), 0);
    // The full difference does not fit in 32 bits; the sign must still be right.
    EXPECT_GT(CompareByLeadingNumber(lines, 4, 3), 0);
    EXPECT_LT(CompareByLeadingNumber(lines, 3, 4), 0);

    std::vector<std::string> sorted = {"3,c", "1,a", "12,l", "2,b"};
    std::sort(sorted.begin(), sorted.end(), [&sorted](const std::string& left, const std::string& right) {
        const std::vector<std::string> pair = {left, right};
        return CompareByLeadingNumber(pair, 0, 1) < 0;
    });
    EXPECT_EQ(sorted, (std::vector<std::string>{"1,a", "2,b", "3,c", "12,l"}));
}

TEST(FileGroupTest, CompareByLeadingNumberRejectsANonNumericField)
{
    const std::vector<std::string> lines = {"10,a", "x,b", " 9,c"};
    try {
        static_cast<void>(CompareByLeadingNumber(lines, 0, 1));
        FAIL() << "no error";
    } catch (const ConversionError& error) {
        EXPECT_STREQ(error.what(), "\"x\" is an invalid integer");
    }
    EXPECT_THROW(static_cast<void>(CompareByLeadingNumber(lines, 2, 0)), ConversionError);
}
}  // namespace
}  // namespace pellora
