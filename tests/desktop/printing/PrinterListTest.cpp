#include "desktop/printing/PrinterList.h"

#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/PrivateCupsd.h"

namespace pellora::test
{
namespace
{
struct ReplyCase
{
    const char* Description;
    std::vector<std::string> Queues;
    std::optional<std::string> Default;
    std::string Reply;

    // Test names and failure output show the description only.
    friend void PrintTo(const ReplyCase& c, std::ostream* out) { *out << c.Description; }
};

class PrinterListReplyTest : public ::testing::TestWithParam<ReplyCase>
{
};

TEST_P(PrinterListReplyTest, NamesJoinedDefaultFirst)
{
    const ReplyCase& c = GetParam();
    PrivateCupsd cups;
    for (const std::string& name : c.Queues) {
        cups.AddRawQueue(name, "socket://127.0.0.1:9/?contimeout=2");
    }
    if (c.Default) {
        cups.SetDefault(*c.Default);
    }
    EXPECT_EQ(GetPrinterList(), c.Reply);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, PrinterListReplyTest,
    ::testing::Values(ReplyCase{"NoPrinters", {}, std::nullopt, ""}, ReplyCase{"OnePrinter", {"P"}, std::nullopt, "P"},
                      ReplyCase{"DefaultFirst", {"Alpha", "Beta", "Delta"}, "Delta", "Delta|Alpha|Beta"},
                      ReplyCase{"NamesCopiedUnchanged",
                                {"Label-1_x.y", "receipt_2", "Zebra-ZD.420"},
                                "receipt_2",
                                "receipt_2|Label-1_x.y|Zebra-ZD.420"}),
    [](const auto& info) { return std::string(info.param.Description); });
}  // namespace
}  // namespace pellora::test
