/*
 * Checks both printer list replies, the one joined with "|" and the JSON one, against a private
 * scheduler that each test starts for itself. A table of cases feeds one parameterized test, which
 * adds the queues, sets a default if the case has one, and compares both replies in full. A
 * separate test stops and restarts the scheduler to tell an empty list from an unanswered
 * question. Neither reply function takes an argument, so the scheduler object has to exist before
 * they are called.
 */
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
    // Without a value no default is set, and the JSON then marks the printer false, as in
    // OnePrinter.
    std::optional<std::string> Default;
    std::string Reply;
    std::string JsonReply;

    // Test names and failure output show the description only.
    friend void PrintTo(const ReplyCase& c, std::ostream* out) { *out << c.Description; }
};

class PrinterListReplyTest : public ::testing::TestWithParam<ReplyCase>
{
};

TEST_P(PrinterListReplyTest, NamesJoinedDefaultFirstAndAsJson)
{
    const ReplyCase& c = GetParam();
    PrivateCupsd cups;
    for (const std::string& name : c.Queues) {
        // No job is sent in these tests, so nothing has to listen on this port.
        cups.AddRawQueue(name, "socket://127.0.0.1:9/?contimeout=2");
    }
    if (c.Default) {
        cups.SetDefault(*c.Default);
    }
    // The default moves to the front and the others keep their order: Alpha, Beta, Delta with
    // default Delta gives "Delta|Alpha|Beta".
    EXPECT_EQ(GetPrinterList(), c.Reply);
    EXPECT_EQ(GetPrinterListJson(), c.JsonReply);
}

// The page is told that the scheduler is away, not that there are no printers.
TEST(PrinterListJsonTest, SchedulerThatIsDownIsUnavailable)
{
    PrivateCupsd cups;
    cups.AddRawQueue("Alpha", "socket://127.0.0.1:9/?contimeout=2");
    cups.StopScheduler();
    EXPECT_EQ(GetPrinterListJson(), R"({"printers":[],"scheduler":"unavailable"})");
    // The joined reply has no place for the scheduler's state, so it is empty here exactly as in
    // the NoPrinters case.
    EXPECT_EQ(GetPrinterList(), "");
    cups.StartScheduler();
    // The queue outlives the restart without being added again, and the earlier unavailable answer
    // must not stick.
    EXPECT_EQ(GetPrinterListJson(), R"({"printers":[{"default":false,"name":"Alpha"}],"scheduler":"ok"})");
}

// The lambda at the end makes each description part of a test name, so descriptions must be unique
// and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Replies, PrinterListReplyTest,
    ::testing::Values(
        ReplyCase{"NoPrinters", {}, std::nullopt, "", R"({"printers":[],"scheduler":"ok"})"},
        ReplyCase{
            "OnePrinter", {"P"}, std::nullopt, "P", R"({"printers":[{"default":false,"name":"P"}],"scheduler":"ok"})"},
        ReplyCase{"DefaultFirst",
                  {"Alpha", "Beta", "Delta"},
                  "Delta",
                  "Delta|Alpha|Beta",
                  R"({"printers":[{"default":true,"name":"Delta"},{"default":false,"name":"Alpha"},)"
                  R"({"default":false,"name":"Beta"}],"scheduler":"ok"})"},
        ReplyCase{"NamesCopiedUnchanged",
                  {"Label-1_x.y", "receipt_2", "Zebra-ZD.420"},
                  "receipt_2",
                  "receipt_2|Label-1_x.y|Zebra-ZD.420",
                  R"({"printers":[{"default":true,"name":"receipt_2"},)"
                  R"({"default":false,"name":"Label-1_x.y"},{"default":false,"name":"Zebra-ZD.420"}],)"
                  R"("scheduler":"ok"})"},
        // The old reply cannot tell this name from two; the JSON keeps it whole.
        ReplyCase{"SeparatorInAName",
                  {"A|B", "C"},
                  "C",
                  "C|A|B",
                  R"({"printers":[{"default":true,"name":"C"},{"default":false,"name":"A|B"}],)"
                  R"("scheduler":"ok"})"}),
    [](const auto& info) { return std::string(info.param.Description); });
}  // namespace
}  // namespace pellora::test
