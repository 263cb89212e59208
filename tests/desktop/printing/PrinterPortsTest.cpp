/*
 * Pins down which ports count as printer ports: the built-in range, the reading of a written list,
 * the joining of two lists and the value taken from the settings file. The first tests need only
 * PrinterPorts values; the fixture further down writes plra.config and then calls
 * ConfiguredPrinterPorts, which has to notice each change of the file. Bad input ends differently
 * at the two levels: Parse returns nothing, while ConfiguredPrinterPorts falls back to the default
 * and writes a line to stderr.
 */
#include "desktop/printing/PrinterPorts.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>

#include "tests/support/SiteListHome.h"
#include "tests/support/TemporaryDirectory.h"

namespace pellora
{
namespace
{
using Range = PrinterPorts::Range;

TEST(PrinterPortsTest, DefaultIsTheRawPrintingPortsAlone)
{
    const PrinterPorts ports = PrinterPorts::Default();
    EXPECT_EQ(ports.Text(), "9100-9109");
    for (const std::int32_t port : {9100, 9101, 9105, 9109}) {
        EXPECT_TRUE(ports.Contains(port)) << port;
    }
    // 9099 and 9110 sit just outside the two ends of the range. 65536 + 9100 would turn into 9100
    // if it were cut to 16 bits, so the whole 32-bit value has to be compared.
    for (const std::int32_t port :
         {-1, 0, 21, 22, 25, 53, 80, 443, 631, 3306, 5432, 6379, 8080, 9099, 9110, 20443, 65535, 65536 + 9100}) {
        EXPECT_FALSE(ports.Contains(port)) << port;
    }
}

TEST(PrinterPortsTest, ParsesPortsAndRangesAndRefusesAnythingElse)
{
    // One bad item refuses the whole list: "9100," yields nothing rather than 9100. Blanks may
    // surround a number or a dash but not split a number, as in "91 00". The twenty-digit value
    // does not fit in 64 bits and must be refused, not wrapped into range.
    const struct
    {
        std::string Text;
        std::optional<std::vector<Range>> Ranges;  // nothing: not a list of ports
        // Text() writes a tidied form, not the input: blanks go, and "7000-7000" becomes "7000".
        // It is not compared for refused input.
        std::string Written;
    } cases[] = {
        {"9100-9109,6101", std::vector<Range>{{9100, 9109}, {6101, 6101}}, "9100-9109,6101"},
        {"6101", std::vector<Range>{{6101, 6101}}, "6101"},
        {" 515 , 9100 - 9103 ", std::vector<Range>{{515, 515}, {9100, 9103}}, "515,9100-9103"},
        {"1-65535", std::vector<Range>{{1, 65535}}, "1-65535"},
        {"7000-7000", std::vector<Range>{{7000, 7000}}, "7000"},
        {"", std::nullopt, ""},
        {" ", std::nullopt, ""},
        {"9100,", std::nullopt, ""},
        {",9100", std::nullopt, ""},
        {"9100,,9101", std::nullopt, ""},
        {"0", std::nullopt, ""},
        {"65536", std::nullopt, ""},
        {"99999999999999999999", std::nullopt, ""},
        {"-9100", std::nullopt, ""},
        {"9100-", std::nullopt, ""},
        {"9109-9100", std::nullopt, ""},
        {"9100-9101-9102", std::nullopt, ""},
        {"+9100", std::nullopt, ""},
        {"9100;6101", std::nullopt, ""},
        {"91 00", std::nullopt, ""},
        {"0x2390", std::nullopt, ""},
        {"printer", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        const std::optional<PrinterPorts> ports = PrinterPorts::Parse(c.Text);
        // Stops the test on a mismatch, so that below, a parsed result means that c.Ranges has a
        // value to dereference too.
        ASSERT_EQ(ports.has_value(), c.Ranges.has_value()) << '"' << c.Text << '"';
        if (ports) {
            EXPECT_EQ(ports->Ranges(), *c.Ranges) << c.Text;
            EXPECT_EQ(ports->Text(), c.Written) << c.Text;
        }
    }
}

TEST(PrinterPortsTest, WithAddsTheOtherListsPortsOnce)
{
    // The range repeats the default and 9102 lies inside it, so 6101 is the only port that adds to
    // the text.
    const PrinterPorts ports = PrinterPorts::Default().With(*PrinterPorts::Parse("9100-9109,6101,9102"));
    EXPECT_EQ(ports.Text(), "9100-9109,6101,9102");
    EXPECT_TRUE(ports.Contains(6101));
    EXPECT_TRUE(ports.Contains(9100));
    EXPECT_FALSE(ports.Contains(6102));
}

// The settings value adds to the default; a value that is not a list of
// ports leaves the default alone.
class ConfiguredPrinterPortsTest : public test::SiteListHome
{
protected:
    void Configure(const std::string& attributes) const
    {
        // The attributes go into the element as they stand, so callers pass the name, the equals
        // sign and the quotes.
        test::WriteFile(SettingsDirectory() / "plra.config",
                        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<CONFIG " + attributes + "/>\n");
    }
};

TEST_F(ConfiguredPrinterPortsTest, SettingsValueAddsPortsAndAMalformedOneIsLoggedAndLeftOut)
{
    // Configure has not run yet, so this is the answer before the test has written any settings.
    EXPECT_EQ(ConfiguredPrinterPorts().Text(), "9100-9109");
    const struct
    {
        std::string Attributes;
        std::string Ports;
        // An empty value counts as not set and is not logged, although Parse refuses an empty
        // string; it has to be told apart from a malformed one.
        bool Logged;
    } cases[] = {
        {"AutoRestart=\"True\"", "9100-9109", false},
        {"NetworkPrinterPorts=\"\"", "9100-9109", false},
        {"NetworkPrinterPorts=\"6101\"", "9100-9109,6101", false},
        {"NetworkPrinterPorts=\"9100-9109,6101\"", "9100-9109,6101", false},
        {"NetworkPrinterPorts=\"6379 please\"", "9100-9109", true},
        {"NetworkPrinterPorts=\"9100-\"", "9100-9109", true},
    };
    for (const auto& c : cases) {
        Configure(c.Attributes);
        ::testing::internal::CaptureStderr();
        const std::string ports = ConfiguredPrinterPorts().Text();
        // Ends the capture, which must happen before the next round, as GoogleTest allows one
        // stderr capture at a time.
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(ports, c.Ports) << c.Attributes;
        // Compares both ways, so a missing line fails and so does a needless one for a good value.
        EXPECT_EQ(log.find("NetworkPrinterPorts") != std::string::npos, c.Logged) << c.Attributes << ": " << log;
    }
    // Not XML at all: the default, and a line saying why.
    test::WriteFile(SettingsDirectory() / "plra.config", "not xml");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ConfiguredPrinterPorts().Text(), "9100-9109");
    // With no attribute to name, the log line is recognised by the file's name.
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("plra.config"), std::string::npos);
}
}  // namespace
}  // namespace pellora
