#include "desktop/printing/SchedulerClient.h"

#include <algorithm>
#include <cups/cups.h>
#include <exception>
#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/ChildProcess.h"
#include "tests/support/ErrorText.h"
#include "tests/support/PrivateCupsd.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TemporaryDirectory.h"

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
class PrinterLayerTest : public ::testing::Test
{
protected:
    PrinterLayerTest() { m_environment.Set("HOME", m_home.Path().string()); }

    void AddQueues(const Names& names)
    {
        for (const std::string& name : names) {
            cups.AddRawQueue(name, kNowhere);
        }
    }

    TemporaryDirectory m_home;
    ScopedEnvironment m_environment;
    PrivateCupsd cups;
    PrinterLayer layer;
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

class PrinterOrderTest : public PrinterLayerTest, public ::testing::WithParamInterface<OrderCase>
{
};

TEST_P(PrinterOrderTest, DefaultFirstThenCupsOrder)
{
    const OrderCase& c = GetParam();
    AddQueues(c.Queues);
    if (c.Default) {
        cups.SetDefault(*c.Default);
    }
    EXPECT_EQ(layer.Printers(), c.Expected);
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

TEST_F(PrinterLayerTest, InstancesAreNotListed)
{
    AddQueues({"Alpha", "Beta", "Zeta"});
    cups.SetDefault("Zeta");
    cups.AddInstance("Alpha", "draft");
    cups.AddInstance("Zeta", "copy");

    // libcups lists the instances as destinations of their own...
    const Names fromCups = OnFreshThread(CupsDestinations);
    ASSERT_EQ(fromCups, (Names{"Alpha", "Alpha/draft", "Beta", "Zeta", "Zeta/copy"}));
    // ...the printer list does not.
    EXPECT_EQ(OnFreshThread([&] { return layer.Printers(); }), (Names{"Zeta", "Alpha", "Beta"}));
}

TEST_F(PrinterLayerTest, UserDefaultOnAnInstancePutsItsPrinterFirst)
{
    AddQueues({"Alpha", "Beta", "Zeta"});
    cups.SetDefault("Alpha");
    cups.AddInstance("Zeta", "draft");
    ASSERT_TRUE(RunCommand("/usr/bin/lpoptions", {"-d", "Zeta/draft"}).Success);

    EXPECT_EQ(OnFreshThread([&] { return layer.Printers(); }), (Names{"Zeta", "Alpha", "Beta"}));
}

// The one-printer check answers as a lookup in the list would.
TEST_F(PrinterLayerTest, ChecksOneNameByteForByteAsTheListHasIt)
{
    AddQueues({"Alpha", "Label-1_x.y", "Zeta"});
    cups.SetDefault("Zeta");
    cups.AddInstance("Alpha", "draft");
    const Names listed = OnFreshThread([] { return PrinterLayer::Printers(); });
    for (const std::string name :
         {"Alpha", "Label-1_x.y", "Zeta", "alpha", "ZETA", "Alpha ", " Alpha", "Alpha/draft", "Alpha/", "Gone", ""}) {
        const bool inList = std::find(listed.begin(), listed.end(), name) != listed.end();
        EXPECT_EQ(OnFreshThread([&] { return PrinterLayer::IsInstalled(name); }), inList) << name;
    }
    EXPECT_FALSE(PrinterLayer::IsInstalled(std::string("Alpha\0", 6)));
    EXPECT_TRUE(PrinterLayer::IsInstalled("Alpha"));
}

// The default is asked for alone; without a usable one the list decides
// which error it is, as it always did.
TEST_F(PrinterLayerTest, SelectsTheDefaultTheListPutsFirst)
{
    AddQueues({"Alpha", "Beta", "Zeta"});
    cups.SetDefault("Alpha");
    cups.AddInstance("Zeta", "draft");
    const auto selectDefault = [&] {
        return OnFreshThread([&] {
            PrinterLayer fresh;
            fresh.SelectPrinter(-1);
            return std::pair{fresh.CurrentPrinterName(), fresh.CurrentPrinterIndex()};
        });
    };
    EXPECT_EQ(selectDefault(), (std::pair{std::string("Alpha"), 0}));

    // The user's default on an instance: its printer.
    ASSERT_TRUE(RunCommand("/usr/bin/lpoptions", {"-d", "Zeta/draft"}).Success);
    EXPECT_EQ(OnFreshThread([] { return PrinterLayer::Printers(); }).front(), "Zeta");
    EXPECT_EQ(selectDefault(), (std::pair{std::string("Zeta"), 0}));

    // A default named in the environment that is not installed: none at all.
    ScopedEnvironment printer;
    printer.Set("PRINTER", "Gone");
    EXPECT_EQ(OnFreshThread([] { return PrinterLayer::Printers(); }), (Names{"Alpha", "Beta", "Zeta"}));
    EXPECT_EQ(ErrorTextOf([&] { selectDefault(); }), "Unable to set default printer!");
}

TEST_F(PrinterLayerTest, ListFollowsChangesBetweenCalls)
{
    AddQueues({"Alpha"});
    EXPECT_EQ(layer.Printers(), (Names{"Alpha"}));
    AddQueues({"Beta"});
    cups.SetDefault("Beta");
    EXPECT_EQ(layer.Printers(), (Names{"Beta", "Alpha"}));
    cups.RemoveQueue("Beta");
    EXPECT_EQ(layer.Printers(), (Names{"Alpha"}));
}

TEST_F(PrinterLayerTest, NothingIsCurrentAtFirst)
{
    EXPECT_EQ(layer.CurrentPrinterName(), "");
    EXPECT_EQ(layer.CurrentPrinterIndex(), -1);
}

TEST_F(PrinterLayerTest, SelectingMakesThePrinterCurrent)
{
    AddQueues({"Alpha", "Beta", "Zeta"});
    cups.SetDefault("Zeta");

    layer.SelectPrinter(-1);
    EXPECT_EQ(layer.CurrentPrinterName(), "Zeta");
    EXPECT_EQ(layer.CurrentPrinterIndex(), 0);

    layer.SelectPrinter(2);
    EXPECT_EQ(layer.CurrentPrinterName(), "Beta");
    EXPECT_EQ(layer.CurrentPrinterIndex(), 2);

    layer.SelectPrinter(0);
    EXPECT_EQ(layer.CurrentPrinterName(), "Zeta");
    EXPECT_EQ(layer.CurrentPrinterIndex(), 0);
}

struct SelectionErrorCase
{
    const char* Description;
    Names Queues;
    std::optional<std::string> Default;
    int Index;
    const char* Message;

    // Test names and failure output show the description only.
    friend void PrintTo(const SelectionErrorCase& c, std::ostream* out) { *out << c.Description; }
};

class SelectionErrorTest : public PrinterLayerTest, public ::testing::WithParamInterface<SelectionErrorCase>
{
};

TEST_P(SelectionErrorTest, RaisesAndKeepsTheCurrentPrinter)
{
    const SelectionErrorCase& c = GetParam();
    AddQueues(c.Queues);
    if (c.Default) {
        cups.SetDefault(*c.Default);
    }
    EXPECT_EQ(ErrorTextOf([&] { layer.SelectPrinter(c.Index); }), c.Message);
    EXPECT_EQ(layer.CurrentPrinterName(), "");
    EXPECT_EQ(layer.CurrentPrinterIndex(), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, SelectionErrorTest,
    ::testing::Values(SelectionErrorCase{"EmptyListDefault", {}, std::nullopt, -1, "No printers defined!"},
                      SelectionErrorCase{"EmptyListIndex", {}, std::nullopt, 0, "No printers defined!"},
                      SelectionErrorCase{"PastTheEnd", {"A", "B"}, "A", 2, "Printer index out of range!"},
                      SelectionErrorCase{"BelowDefault", {"A", "B"}, "A", -2, "Printer index out of range!"},
                      SelectionErrorCase{
                          "NoDefaultSet", {"A", "B"}, std::nullopt, -1, "Unable to set default printer!"}),
    [](const auto& info) { return std::string(info.param.Description); });

TEST_F(PrinterLayerTest, SelectingByNameMakesAListedPrinterCurrent)
{
    AddQueues({"Alpha", "Label-1_x.y", "Zeta"});
    cups.SetDefault("Alpha");

    EXPECT_TRUE(layer.SelectPrinterNamed("Zeta"));
    EXPECT_EQ(layer.CurrentPrinterName(), "Zeta");
    EXPECT_EQ(layer.CurrentPrinterIndex(), 2);

    // Compared byte for byte; a name outside the list changes nothing.
    for (const std::string name : {"zeta", "Label-1_x.y/draft", "Gone", ""}) {
        EXPECT_FALSE(layer.SelectPrinterNamed(name)) << name;
        EXPECT_EQ(layer.CurrentPrinterName(), "Zeta") << name;
        EXPECT_EQ(layer.CurrentPrinterIndex(), 2) << name;
    }
}
}  // namespace
}  // namespace pellora::test
