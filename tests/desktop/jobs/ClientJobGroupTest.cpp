#include "desktop/jobs/ClientJobGroup.h"

#include <gtest/gtest.h>

#include <climits>

#include "common/Error.h"
#include "tests/support/JobMessageBuilder.h"

namespace pellora::test
{
namespace
{
const std::string kDialog = TargetBlock(5);
const std::string kNetwork = TargetBlock(4, "|10.0.0.7|9100");

// A member must decode exactly like the job message of the same content.
void ExpectSameJob(const ClientJob& member, const ClientJob& job)
{
    EXPECT_EQ(member.IsValidJob(), job.IsValidJob());
    EXPECT_EQ(member.FileType(), job.FileType());
    EXPECT_EQ(member.PrintData(), job.PrintData());
    EXPECT_EQ(member.Copies(), job.Copies());
    EXPECT_EQ(member.Target(), job.Target());
}

TEST(ClientJobGroup, DecodesEachMemberLikeAJobMessage)
{
    const std::vector<std::string> members = {
        GroupMember("PCC=2|FIRST", kNetwork),
        GroupMember("", kDialog),  // settings byte only: an empty raw job
        GroupMember("THIRD", TargetBlock(3, "9600|8|0|0|1")),
        GroupMember(kZipSignatureBytes + "archive", kDialog),
    };
    const ClientJobGroup group(GroupMessage(members, "trailing bytes"));
    ASSERT_TRUE(group.IsValidJob());
    ASSERT_EQ(group.ClientJobs().size(), members.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(group.ClientJobs()[i].IsValidJob());
        ExpectSameJob(group.ClientJobs()[i], ClientJob(kJobMagicBytes + members[i]));
    }
    EXPECT_EQ(group.ClientJobs()[0].PrintData(), "FIRST");
    EXPECT_EQ(group.ClientJobs()[1].PrintData(), "");
    EXPECT_EQ(group.ClientJobs()[1].Copies(), (std::vector<FileCopies>{{"", 1}}));
}

TEST(ClientJobGroup, KeepsAnInvalidMemberBesideValidOnes)
{
    const std::vector<std::string> members = {
        GroupMember("FIRST", TargetBlock(2, "LPT")),  // a port name too short
        GroupMember("SECOND", kDialog),
        JobBodyWithLengths(-1, 1, kDialog),  // its own lengths are wrong, its size is right
        GroupMember("FOURTH", TargetBlock(6)),
        GroupMember("FIFTH", kDialog),
    };
    const ClientJobGroup group(GroupMessage(members));
    ASSERT_TRUE(group.IsValidJob());
    ASSERT_EQ(group.ClientJobs().size(), 5U);
    const bool valid[] = {false, true, false, false, true};
    for (std::size_t i = 0; i < members.size(); ++i) {
        EXPECT_EQ(group.ClientJobs()[i].IsValidJob(), valid[i]) << "member " << i;
    }
    EXPECT_EQ(group.ClientJobs()[1].PrintData(), "SECOND");
    EXPECT_EQ(group.ClientJobs()[4].PrintData(), "FIFTH");
}

TEST(ClientJobGroup, AcceptsAGroupWithoutMembers)
{
    for (const std::string& trailing : {std::string(), std::string("trailing"), Int32Bytes(1)}) {
        const ClientJobGroup group(GroupMessage({}, trailing));
        EXPECT_TRUE(group.IsValidJob());
        EXPECT_TRUE(group.ClientJobs().empty());
    }
}

TEST(ClientJobGroup, RejectsAMessageWithAnotherMagic)
{
    const std::string body = Int32Bytes(1) + GroupMember("DATA", kDialog);
    for (const std::string& magic : {std::string("cpjg\x03"), std::string("cpj\x02g"), std::string("CPJG\x02"),
                                     kJobMagicBytes, std::string("cpjg")}) {
        const ClientJobGroup group(magic + body);
        EXPECT_FALSE(group.IsValidJob()) << magic;
        EXPECT_TRUE(group.ClientJobs().empty()) << magic;
    }
}

// A count or a member length that does not fit the message makes the whole
// message one invalid member, so it is reported once and nothing of it prints,
// not even the members before the fault.
TEST(ClientJobGroup, RejectsCountsAndLengthsThatDoNotFitTheMessage)
{
    const std::string good = GroupMember("DATA", kDialog);
    const struct
    {
        const char* Name;
        std::string Message;
    } cases[] = {
        {"count cut off", kGroupMagicBytes + std::string("\x01\x00", 2)},
        {"count past the end", GroupMessageWithCount(3, {good, good})},
        {"largest count", GroupMessageWithCount(INT_MAX, {good, good})},
        {"negative count", GroupMessageWithCount(-1, {good})},
        {"lowest count", GroupMessageWithCount(INT_MIN, {good})},
        {"member lengths cut off", GroupMessageWithCount(2, {good, Int32Bytes(4)})},
        {"body length cut off", GroupMessageWithCount(2, {good, Int32Bytes(4) + "\x05"})},
        {"body past the end", GroupMessage({good, JobBodyWithLengths(4, 6, "DATA\x05")})},
        {"largest body length", GroupMessage({good, JobBodyWithLengths(4, INT_MAX, "DATA\x05")})},
        {"negative body length", GroupMessage({good, JobBodyWithLengths(0, -8, ""), good})},
        {"lowest body length", GroupMessage({JobBodyWithLengths(4, INT_MIN, "DATA\x05"), good})},
    };
    for (const auto& c : cases) {
        const ExactBytes message(c.Message);
        const ClientJobGroup group(message.View());
        EXPECT_TRUE(group.IsValidJob()) << c.Name;
        ASSERT_EQ(group.ClientJobs().size(), 1U) << c.Name;
        EXPECT_FALSE(group.ClientJobs()[0].IsValidJob()) << c.Name;
        EXPECT_EQ(group.ClientJobs()[0].PrintData(), "") << c.Name;
    }
}

// Each member is a job to resolve, ask about and print: a group of more than
// 10,000 is one invalid member however well it is formed.
TEST(ClientJobGroup, AcceptsAtMostTenThousandMembers)
{
    const std::string member = GroupMember("D", kDialog);
    for (const std::size_t count : {std::size_t{10000}, std::size_t{10001}}) {
        const ClientJobGroup group(GroupMessage(std::vector<std::string>(count, member)));
        EXPECT_TRUE(group.IsValidJob());
        if (count <= 10000) {
            ASSERT_EQ(group.ClientJobs().size(), count);
            EXPECT_TRUE(group.ClientJobs().back().IsValidJob());
        } else {
            ASSERT_EQ(group.ClientJobs().size(), 1U);
            EXPECT_FALSE(group.ClientJobs()[0].IsValidJob());
        }
    }
}

// The members' print data are views into the message, and a group decoded
// from a string it was handed keeps that string.
TEST(ClientJobGroup, ViewsThePrintDataInTheMessage)
{
    const std::string message = GroupMessage({GroupMember("FIRST", kDialog), GroupMember("SECOND", kDialog)});
    const ClientJobGroup viewing(std::string_view{message});
    ASSERT_EQ(viewing.ClientJobs().size(), 2U);
    const std::string_view second = viewing.ClientJobs()[1].PrintData();
    EXPECT_EQ(second, "SECOND");
    EXPECT_TRUE(second.data() >= message.data() && second.data() + second.size() <= message.data() + message.size());

    std::vector<ClientJob> kept = ClientJobGroup(std::string(message)).ClientJobs();
    ASSERT_EQ(kept.size(), 2U);
    EXPECT_EQ(kept[0].PrintData(), "FIRST");
    EXPECT_EQ(kept[1].PrintData(), "SECOND");
}

// Every prefix of a group message is decoded within the message: complete
// members only when the message holds all of them.
TEST(ClientJobGroup, DecodesEveryPrefixOfAMessageSafely)
{
    const std::string members = GroupMember("PCC=2|ONE", kNetwork) + GroupMember("TWO", kDialog);
    const std::string message = GroupMessageWithCount(2, {members}, "trailing");
    const std::size_t complete = message.size() - std::string("trailing").size();
    for (std::size_t length = 0; length <= message.size(); ++length) {
        const ExactBytes prefix(std::string_view(message).substr(0, length));
        const ClientJobGroup group(prefix.View());
        ASSERT_EQ(group.IsValidJob(), length >= kGroupMagicBytes.size()) << "length " << length;
        if (!group.IsValidJob()) {
            continue;
        }
        if (length >= complete) {
            ASSERT_EQ(group.ClientJobs().size(), 2U) << "length " << length;
            EXPECT_TRUE(group.ClientJobs()[0].IsValidJob());
            EXPECT_EQ(group.ClientJobs()[1].PrintData(), "TWO");
        } else {
            ASSERT_EQ(group.ClientJobs().size(), 1U) << "length " << length;
            EXPECT_FALSE(group.ClientJobs()[0].IsValidJob()) << "length " << length;
        }
    }
}

// Each member keeps its own decoding error; resolving the members in order
// raises the first (tests/desktop/printing/TargetResolutionTest).
TEST(ClientJobGroup, KeepsTheErrorOfEachMember)
{
    const std::string message =
        GroupMessage({GroupMember("FIRST", kDialog), GroupMember("PCC=|SECOND", kDialog),
                      GroupMember("THIRD", TargetBlock(4, "host|10.0.0.1|port")), GroupMember("FOURTH", kDialog)});
    const ClientJobGroup group(message);
    ASSERT_EQ(group.ClientJobs().size(), 4U);
    const bool hasError[] = {false, true, true, false};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(group.ClientJobs()[i].HasDecodingError(), hasError[i]) << "member " << i;
    }
    EXPECT_EQ(group.ClientJobs()[3].PrintData(), "FOURTH");
    try {
        group.ClientJobs()[1].ThrowDecodingError();
        FAIL() << "no error";
    } catch (const ConversionError& error) {
        EXPECT_STREQ(error.what(), "\"\" is an invalid integer");
    }
}
}  // namespace
// Every printer a group names is asked for before the site is: a group naming
// more than 64 printers (installed or network, repeats counted once) is one
// invalid member.
TEST(ClientJobGroup, NamesAtMostSixtyFourPrinters)
{
    const auto naming = [](int installed, int network) {
        std::vector<std::string> members;
        for (int printer = 0; printer < installed; ++printer) {
            const std::string target = TargetBlock(1, "printer-" + std::to_string(printer));
            members.insert(members.end(), {GroupMember("D", target), GroupMember("D", target)});
        }
        for (int printer = 0; printer < network; ++printer) {
            members.push_back(GroupMember("D", TargetBlock(4, "|10.0.0." + std::to_string(printer) + "|9100")));
        }
        members.push_back(GroupMember("D", kDialog));
        return GroupMessage(members);
    };
    const struct
    {
        int Installed;
        int Network;
        bool Valid;
    } cases[] = {{64, 0, true}, {0, 64, true}, {40, 24, true}, {65, 0, false}, {40, 25, false}, {0, 65, false}};
    for (const auto& c : cases) {
        const ClientJobGroup group(naming(c.Installed, c.Network));
        EXPECT_TRUE(group.IsValidJob());
        if (c.Valid) {
            EXPECT_EQ(group.ClientJobs().size(), static_cast<std::size_t>(2 * c.Installed + c.Network + 1));
        } else {
            ASSERT_EQ(group.ClientJobs().size(), 1U) << c.Installed << " " << c.Network;
            EXPECT_FALSE(group.ClientJobs()[0].IsValidJob());
        }
    }
}
}  // namespace pellora::test
