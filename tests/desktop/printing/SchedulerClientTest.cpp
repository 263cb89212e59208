#include "desktop/printing/SchedulerClient.h"

#include <algorithm>
#include <chrono>
#include <cups/cups.h>
#include <exception>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/ChildProcess.h"
#include "common/StopSignal.h"
#include "desktop/printing/JobCancelled.h"
#include "tests/support/ErrorText.h"
#include "tests/support/PrivateCupsd.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/SilentScheduler.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/support/WaitUntil.h"

namespace pellora::test
{
namespace
{
using Names = std::vector<std::string>;

const std::string kNowhere = "socket://127.0.0.1:9/?contimeout=2";

// libcups reads HOME (and with it the user's instances and default) once per
// thread. Work that must see this test's HOME runs on a thread of its own.
template <typename Function> auto OnFreshThread(Function function)
{
    decltype(function()) result{};
    std::exception_ptr failure;
    std::thread([&] {
        try {
            result = function();
        } catch (...) {
            failure = std::current_exception();
        }
    }).join();
    if (failure) {
        std::rethrow_exception(failure);
    }
    return result;
}

// What libcups itself reports, instances included, as "name" or "name/instance".
Names CupsDestinations()
{
    cups_dest_t* destinations = nullptr;
    const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &destinations);
    Names names;
    for (int i = 0; i < count; ++i) {
        const cups_dest_t& d = destinations[i];
        names.push_back(std::string(d.name) + (d.instance != nullptr ? "/" + std::string(d.instance) : ""));
    }
    cupsFreeDests(count, destinations);
    return names;
}

// Each test gets its own scheduler and a throw-away HOME for lpoptions.
class SchedulerClientTest : public ::testing::Test
{
protected:
    SchedulerClientTest() { m_environment.Set("HOME", m_home.Path().string()); }

    void AddQueues(const Names& names)
    {
        for (const std::string& name : names) {
            cups.AddRawQueue(name, kNowhere);
        }
    }

    TemporaryDirectory m_home;
    ScopedEnvironment m_environment;
    PrivateCupsd cups;
    SchedulerClient client;
};

struct OrderCase
{
    const char* Description;
    Names Queues;  // in the order they are added
    std::optional<std::string> Default;
    Names Expected;

    // Test names and failure output show the description only.
    friend void PrintTo(const OrderCase& c, std::ostream* out) { *out << c.Description; }
};

class PrinterOrderTest : public SchedulerClientTest, public ::testing::WithParamInterface<OrderCase>
{
};

TEST_P(PrinterOrderTest, DefaultFirstThenCupsOrder)
{
    const OrderCase& c = GetParam();
    AddQueues(c.Queues);
    if (c.Default) {
        cups.SetDefault(*c.Default);
    }
    EXPECT_EQ(client.Printers(), c.Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, PrinterOrderTest,
    ::testing::Values(
        OrderCase{"NoPrinters", {}, std::nullopt, {}}, OrderCase{"OnePrinter", {"P"}, "P", {"P"}},
        // CUPS sorts without regard to case; the default is not
        // where the alphabet puts it.
        OrderCase{"DefaultAlphabeticallyLast", {"Zeta", "beta", "Alpha"}, "Zeta", {"Zeta", "Alpha", "beta"}},
        OrderCase{"DefaultInTheMiddle", {"Alpha", "Mid", "Zeta"}, "Mid", {"Mid", "Alpha", "Zeta"}},
        OrderCase{"NoDefault", {"gamma", "Beta", "alpha"}, std::nullopt, {"alpha", "Beta", "gamma"}},
        OrderCase{"NamesWithPunctuation", {"Label-1_x.y", "Receipt"}, "Receipt", {"Receipt", "Label-1_x.y"}}),
    [](const auto& info) { return std::string(info.param.Description); });

TEST_F(SchedulerClientTest, InstancesAreNotListed)
{
    AddQueues({"Alpha", "Beta", "Zeta"});
    cups.SetDefault("Zeta");
    cups.AddInstance("Alpha", "draft");
    cups.AddInstance("Zeta", "copy");

    // libcups lists the instances as destinations of their own...
    const Names fromCups = OnFreshThread(CupsDestinations);
    ASSERT_EQ(fromCups, (Names{"Alpha", "Alpha/draft", "Beta", "Zeta", "Zeta/copy"}));
    // ...the printer list does not.
    EXPECT_EQ(OnFreshThread([&] { return client.Printers(); }), (Names{"Zeta", "Alpha", "Beta"}));
}

TEST_F(SchedulerClientTest, UserDefaultOnAnInstancePutsItsPrinterFirst)
{
    AddQueues({"Alpha", "Beta", "Zeta"});
    cups.SetDefault("Alpha");
    cups.AddInstance("Zeta", "draft");
    ASSERT_TRUE(RunCommand("/usr/bin/lpoptions", {"-d", "Zeta/draft"}).Success);

    EXPECT_EQ(OnFreshThread([&] { return SchedulerClient().Printers(); }), (Names{"Zeta", "Alpha", "Beta"}));
}

// The one-printer check answers as a lookup in the list would, and tells a
// name in the wrong letter case from one that is not there.
TEST_F(SchedulerClientTest, ChecksOneNameByteForByteAsTheListHasIt)
{
    AddQueues({"Alpha", "Label-1_x.y", "Zeta"});
    cups.SetDefault("Zeta");
    cups.AddInstance("Alpha", "draft");
    const Names listed = OnFreshThread([] { return SchedulerClient().Printers(); });
    for (const std::string name :
         {"Alpha", "Label-1_x.y", "Zeta", "alpha", "ZETA", "Alpha ", " Alpha", "Alpha/draft", "Alpha/", "Gone", ""}) {
        const bool inList = std::find(listed.begin(), listed.end(), name) != listed.end();
        const PrinterPresence presence = OnFreshThread([&] { return SchedulerClient().Presence(name); });
        EXPECT_EQ(presence == PrinterPresence::Installed, inList) << name;
        EXPECT_EQ(presence == PrinterPresence::OtherCase, name == "alpha" || name == "ZETA") << name;
    }
    EXPECT_EQ(client.Presence(std::string("Alpha\0", 6)), PrinterPresence::Missing);
    EXPECT_EQ(client.Presence("Alpha"), PrinterPresence::Installed);
}

// The default is asked for alone; without a usable one the list decides
// which error it is, as it always did.
TEST_F(SchedulerClientTest, DefaultIsThePrinterTheListPutsFirst)
{
    AddQueues({"Alpha", "Beta", "Zeta"});
    cups.SetDefault("Alpha");
    cups.AddInstance("Zeta", "draft");
    const auto defaultPrinter = [&] {
        return OnFreshThread([&] { return SchedulerClient().DefaultPrinter(); });
    };
    EXPECT_EQ(defaultPrinter(), "Alpha");
    EXPECT_EQ(OnFreshThread([] { return SchedulerClient().Printers(); }).front(), "Alpha");

    // The user's default on an instance: its printer.
    ASSERT_TRUE(RunCommand("/usr/bin/lpoptions", {"-d", "Zeta/draft"}).Success);
    EXPECT_EQ(OnFreshThread([] { return SchedulerClient().Printers(); }).front(), "Zeta");
    EXPECT_EQ(defaultPrinter(), "Zeta");

    // A default named in the environment that is not installed: none at all.
    ScopedEnvironment printer;
    printer.Set("PRINTER", "Gone");
    EXPECT_EQ(OnFreshThread([] { return SchedulerClient().Printers(); }), (Names{"Alpha", "Beta", "Zeta"}));
    EXPECT_EQ(ErrorTextOf([&] { defaultPrinter(); }), "Unable to set default printer!");
}

TEST_F(SchedulerClientTest, ListFollowsChangesBetweenCalls)
{
    AddQueues({"Alpha"});
    EXPECT_EQ(client.Printers(), (Names{"Alpha"}));
    AddQueues({"Beta"});
    cups.SetDefault("Beta");
    EXPECT_EQ(client.Printers(), (Names{"Beta", "Alpha"}));
    cups.RemoveQueue("Beta");
    EXPECT_EQ(client.Printers(), (Names{"Alpha"}));
}

struct DefaultErrorCase
{
    const char* Description;
    Names Queues;
    const char* Message;
    FailureReason Reason = FailureReason::NoDefaultPrinter;

    // Test names and failure output show the description only.
    friend void PrintTo(const DefaultErrorCase& c, std::ostream* out) { *out << c.Description; }
};

class DefaultErrorTest : public SchedulerClientTest, public ::testing::WithParamInterface<DefaultErrorCase>
{
};

TEST_P(DefaultErrorTest, RaisesTheSchedulerClientsError)
{
    const DefaultErrorCase& c = GetParam();
    AddQueues(c.Queues);
    EXPECT_EQ(ErrorTextOf([&] { client.DefaultPrinter(); }), c.Message);
    EXPECT_EQ(FailureRaisedBy([&] { client.DefaultPrinter(); }).Reason, c.Reason);
}

INSTANTIATE_TEST_SUITE_P(Errors, DefaultErrorTest,
                         ::testing::Values(DefaultErrorCase{"EmptyList", {}, "No printers defined!"},
                                           DefaultErrorCase{
                                               "NoDefaultSet", {"A", "B"}, "Unable to set default printer!"}),
                         [](const auto& info) { return std::string(info.param.Description); });

// A scheduler that is not running is no time-out: the answers are those of
// an empty scheduler, and the client asks again next time.
TEST_F(SchedulerClientTest, SchedulerThatIsDownAnswersAsBefore)
{
    AddQueues({"Alpha"});
    cups.SetDefault("Alpha");
    cups.StopScheduler();
    EXPECT_EQ(client.Printers(), Names{});
    EXPECT_FALSE(client.Listing().Answered);
    EXPECT_EQ(ErrorTextOf([&] { client.DefaultPrinter(); }), "No printers defined!");
    EXPECT_EQ(FailureRaisedBy([&] { client.DefaultPrinter(); }).Reason, FailureReason::SchedulerUnavailable);
    EXPECT_EQ(client.Presence("Alpha"), PrinterPresence::NoAnswer);

    cups.StartScheduler();
    EXPECT_EQ(client.Printers(), Names{"Alpha"});
    EXPECT_TRUE(client.Listing().Answered);
    EXPECT_EQ(client.Presence("Alpha"), PrinterPresence::Installed);
}

// Each question runs on a thread of its own, all at once: libcups reads
// CUPS_SERVER afresh on a new thread, and the limits run side by side.
TEST(SchedulerTimeLimitTest, SilentSchedulerEndsEveryQuestionWithTheTimeOut)
{
    const TemporaryDirectory directory;
    const std::string socket = (directory / "cups.sock").string();
    const SilentScheduler scheduler(socket);
    ScopedEnvironment environment;
    environment.Set("CUPS_SERVER", socket).Set("HOME", directory.Path().string());

    const std::vector<std::pair<const char*, std::function<void(SchedulerClient&)>>> questions = {
        {"Printers",
         [](SchedulerClient& client) {
             client.Printers();
         }},
        {"DefaultPrinter",
         [](SchedulerClient& client) {
             client.DefaultPrinter();
         }},
        {"Presence",
         [](SchedulerClient& client) {
             client.Presence("Alpha");
         }},
    };
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::future<std::string>> answers;
    answers.reserve(questions.size());
    for (const auto& [name, question] : questions) {
        answers.push_back(std::async(std::launch::async, [&question = question] {
            SchedulerClient client;
            return ErrorTextOf([&] { question(client); });
        }));
    }
    for (std::size_t i = 0; i < questions.size(); ++i) {
        EXPECT_EQ(answers[i].get(),
                  "The printing service (CUPS) did not answer within 10 seconds, so the job was not printed.")
            << questions[i].first;
    }
    // Well within: only to tell the limit from libcups' own waits, which
    // are endless here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
}

// A stop request ends the wait on a silent scheduler at once, with the
// job cancelled rather than timed out.
TEST(SchedulerTimeLimitTest, StopEndsAQuestionToASilentScheduler)
{
    const TemporaryDirectory directory;
    const std::string socket = (directory / "cups.sock").string();
    const SilentScheduler scheduler(socket);
    ScopedEnvironment environment;
    environment.Set("CUPS_SERVER", socket).Set("HOME", directory.Path().string());

    StopSignal stop;
    auto answer = std::async(std::launch::async, [&stop] {
        SchedulerClient client(&stop);
        try {
            client.Printers();
        } catch (const JobCancelled& cancelled) {
            return std::string(cancelled.what());
        }
        return std::string();
    });
    // The question waits for the scheduler once it is connected.
    EXPECT_TRUE(WaitUntil([&] { return scheduler.AcceptedCount() > 0; }, std::chrono::seconds(5)));
    stop.Request();
    // Well before the time limit.
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(answer.get(), "Pellora was closed before the job was printed.");
}
}  // namespace
}  // namespace pellora::test
