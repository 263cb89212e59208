/*
 * Checks the summaries that SummariseJobMessage builds from whole messages, made with the shared
 * message builders. A well-formed job gives one summary and a group one for each member, in
 * message order. A message that is no job, or whose lengths or counts do not hold, still gives
 * exactly one summary, with empty texts and zero bytes.
 */
#include "desktop/jobs/JobSummary.h"

#include <gtest/gtest.h>

#include "tests/support/JobMessageBuilder.h"

namespace pellora::test
{
namespace
{
struct Expected
{
    // Holds a word for the printer kind, then the target's text if it has one; a kind without a
    // word shows its number, as in "kind 2 LPT1".
    std::string Target;
    // Counts the print data with its copies prefix: "PCC=12|x" is 7 + 1 = 8 bytes.
    std::uint64_t Bytes;
    std::string Copies;
};

TEST(JobSummaryTest, TellsTargetBytesAndCopiesOfEachJob)
{
    const std::string zip = kZipSignatureBytes + "rest of the archive";
    // More members than a group may hold: the page gets one outcome, so the
    // log needs (and builds) one summary, not one per member.
    const std::vector<std::string> crowd(10'001, GroupMember("", TargetBlock(0)));
    const std::string group = GroupMessageWithCount(
        2, {GroupMember("PCC=3|abc", TargetBlock(0)), GroupMember(zip, TargetBlock(4, "|10.0.0.5|9100"))});
    const struct
    {
        const char* Name;
        std::string Message;
        std::vector<Expected> Summaries;
    } cases[] = {
        {"raw", JobMessage("^XA^XZ", TargetBlock(1, "Label\tA")), {{"printer Label\tA", 6, "1"}}},
        {"copies", JobMessage("PCC=12|x", TargetBlock(5)), {{"dialog", 8, "12"}}},
        {"files", JobMessage(zip, TargetBlock(0)), {{"default", zip.size(), "files"}}},
        {"other kind", JobMessage("x", TargetBlock(2, "LPT1")), {{"kind 2 LPT1", 1, "1"}}},
        {"group", group, {{"default", 9, "3"}, {"network |10.0.0.5|9100", zip.size(), "files"}}},
        {"lying length", kJobMagicBytes + JobBodyWithLengths(100, 100, "short"), {{"", 0, ""}}},
        {"lying member", GroupMessageWithCount(3, {GroupMember("a", TargetBlock(0))}), {{"", 0, ""}}},
        {"too many members", GroupMessageWithCount(10'001, crowd), {{"", 0, ""}}},
        {"no job", "get_printers", {{"", 0, ""}}},
    };
    for (const auto& c : cases) {
        const std::vector<JobSummary> summaries = SummariseJobMessage(c.Message);
        // Stops the test on a differing count, because the loop indexes both lists by the same i.
        ASSERT_EQ(summaries.size(), c.Summaries.size()) << c.Name;
        for (std::size_t i = 0; i < summaries.size(); ++i) {
            EXPECT_EQ(summaries[i].Target, c.Summaries[i].Target) << c.Name;
            EXPECT_EQ(summaries[i].Bytes, c.Summaries[i].Bytes) << c.Name;
            EXPECT_EQ(summaries[i].Copies, c.Summaries[i].Copies) << c.Name;
        }
    }
}

TEST(JobSummaryTest, KeepsOnlyTheStartOfALongTarget)
{
    const std::vector<JobSummary> summaries =
        SummariseJobMessage(JobMessage("x", TargetBlock(1, std::string(100'000, 'p'))));
    ASSERT_EQ(summaries.size(), 1U);
    // The limit of 256 applies to the name alone, so the whole text is 8 + 256 = 264 characters.
    EXPECT_EQ(summaries[0].Target, "printer " + std::string(256, 'p'));
}
}  // namespace
}  // namespace pellora::test
