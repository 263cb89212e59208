/*
 * Runs CheckCopyLimit on jobs whose copy count comes from PCC= in the print data or from a file
 * group's entries, and compares the error text, empty where the job passes.
 */
#include "desktop/printing/CopyLimit.h"

#include <gtest/gtest.h>
#include <string>

#include "desktop/jobs/ClientJob.h"
#include "tests/support/ErrorText.h"
#include "tests/support/JobMessageBuilder.h"

namespace pellora
{
namespace
{
TEST(CopyLimitTest, MoreThan9999CopiesAreRefused)
{
    const std::string refused =
        "Pellora prints at most 9,999 copies of a document; this job asks for 10000. Send fewer copies.";
    const struct
    {
        std::string PrintData;
        std::string Error;
    } cases[] = {
        {"PCC=1|x", ""},
        {"x", ""},
        {"PCC=9999|x", ""},
        {"PCC=10000|x", refused},
        {"PCC=2147483647|x",
         "Pellora prints at most 9,999 copies of a document; this job asks for 2147483647. Send fewer copies."},
    };
    for (const std::uint8_t kind : {0, 1, 4, 5}) {
        for (const auto& c : cases) {
            // Kind 4 decodes only with exactly three items, hence this text; kinds 0 and 5 ignore
            // it, and kind 1 takes it whole as a printer name.
            const ClientJob job(test::JobMessage(c.PrintData, test::TargetBlock(kind, "|127.0.0.1|9100")));
            EXPECT_EQ(test::ErrorTextOf([&] { CheckCopyLimit(job); }), c.Error) << c.PrintData;
        }
    }
    // Each file of a group counts on its own.
    ClientJob group(test::JobMessage("PK\x03\x04", test::TargetBlock(0)));
    // Added up, these would make 10000 and be refused.
    group.SetFileGroupContents("/d", {{"/d/1,9999,a.pdf", 9999}, {"/d/2,1,b.pdf", 1}});
    EXPECT_EQ(test::ErrorTextOf([&] { CheckCopyLimit(group); }), "");
    // The first file is within the limit, so the check has to go on to the second.
    group.SetFileGroupContents("/d", {{"/d/1,1,a.pdf", 1}, {"/d/2,10000,b.pdf", 10000}});
    EXPECT_EQ(test::ErrorTextOf([&] { CheckCopyLimit(group); }), refused);
}
}  // namespace
}  // namespace pellora
