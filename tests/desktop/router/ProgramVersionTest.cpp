#include "desktop/router/ProgramVersion.h"

#include <gtest/gtest.h>
#include <regex>

namespace pellora
{
namespace
{
TEST(ProgramVersionTest, IsTheBuildVersionAsFourNumbers)
{
    EXPECT_EQ(GetProgramVersion(), "1.0.1.0");
    EXPECT_TRUE(std::regex_match(GetProgramVersion(), std::regex(R"((0|[1-9][0-9]*)(\.(0|[1-9][0-9]*)){3})")));
}
}  // namespace
}  // namespace pellora
