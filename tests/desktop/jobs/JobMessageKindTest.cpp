/*
 * Checks that GetJobMessageKind tells a job, a job group and anything else apart by the leading
 * bytes, including input too short to hold a magic.
 */
#include "desktop/jobs/JobMessageKind.h"

#include <gtest/gtest.h>
#include <string>

namespace pellora::test
{
namespace
{
TEST(JobMessageKind, TellsJobsFromGroupsByTheirLeadingBytes)
{
    // "cpjg" alone is None: its fourth byte is not the 2 of a job, and the group's fifth byte is
    // absent.
    const struct
    {
        std::string Bytes;
        JobMessageKind Kind;
    } cases[] = {
        {std::string("cpj\x02", 4), JobMessageKind::Job},
        {std::string("cpjg\x02", 5), JobMessageKind::JobGroup},
        {std::string("cpjg\x03", 5), JobMessageKind::None},
        {std::string("cpjg", 4), JobMessageKind::None},
        {std::string("cpj\x01", 4), JobMessageKind::None},
        {"c", JobMessageKind::None},
        {"", JobMessageKind::None},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetJobMessageKind(c.Bytes), c.Kind) << c.Bytes;
    }
}
}  // namespace
}  // namespace pellora::test
