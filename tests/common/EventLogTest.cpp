#include "common/EventLog.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace pellora
{
namespace
{
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(EventLogTest, OneLineWhateverThePageSent)
{
    struct Case
    {
        std::string_view Who;
        std::string_view What;
        std::string_view Why;
        std::string_view Line;
    };
    const Case cases[] = {
        {"https://shop.example", "refused a job", "blocked", "https://shop.example refused a job: blocked"},
        {"", "dropped a message", "not a valid job", "unknown site dropped a message: not a valid job"},
        {"https://a.example", "closed a session", "", "https://a.example closed a session"},
        {"https://a.example\r\n2026 forged", "refused\ta job", "x\x1by\x7f",
         "https://a.example\\r\\n2026 forged refused\\ta job: x\\x1by\\x7f"},
        {"https://\xC3\xA4.example", "refused a job",
         "\xC2\x9B"
         "2J\x9b\xE2\x80\xAE\xFF",
         "https://\xC3\xA4.example refused a job: \\u009b2J\\x9b\\u202e\\xff"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EventLine(c.Who, c.What, c.Why), c.Line);
    }
}

TEST(EventLogTest, StandardErrorShowsThePagesTextEscaped)
{
    testing::internal::CaptureStderr();
    LogEvent("https://evil.example\xE2\x80\xAE", "refused a job", "\x1b]0;title\x07\xC2\x9B\xE2\x81\xA6\xED\xA0\x80");
    LogDropped("https://dropped-once.example\xC2\x85", "dropped a message", "not a valid job\r\n");
    const std::string log = testing::internal::GetCapturedStderr();
    const std::regex time("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ ");
    EXPECT_EQ(std::regex_replace(log, time, "T "),
              "T https://evil.example\\u202e refused a job: \\x1b]0;title\\x07\\u009b\\u2066\\xed\\xa0\\x80\n"
              "T https://dropped-once.example\\u0085 dropped a message: not a valid job\\r\\n\n");
}

TEST(EventLogTest, CountsWithThousandsSeparators)
{
    const std::map<std::uint64_t, std::string> cases = {{0, "0"},
                                                        {7, "7"},
                                                        {999, "999"},
                                                        {1000, "1,000"},
                                                        {1234, "1,234"},
                                                        {123456, "123,456"},
                                                        {1234567, "1,234,567"},
                                                        {18446744073709551615ULL, "18,446,744,073,709,551,615"}};
    for (const auto& [count, text] : cases) {
        EXPECT_EQ(WithThousandsSeparators(count), text);
    }
}

// A clock that moves only when told.
class FakeClock
{
public:
    DropLineLimit::Clock Source()
    {
        return [this] {
            return Clock::time_point(Clock::duration(m_now.load()));
        };
    }
    void Set(Clock::duration now) { m_now = now.count(); }
    void Advance(Clock::duration step) { m_now += step.count(); }

private:
    std::atomic<Clock::rep> m_now{std::chrono::duration_cast<Clock::duration>(1h).count()};
};

constexpr std::string_view kJunk = "https://junk.example";
constexpr std::string_view kDropped = "dropped a message";
constexpr std::string_view kWhy = "not a valid job";

// How many drops a line stands for: itself and the count it ends with.
std::uint64_t DropsIn(const std::string& line)
{
    static const std::regex held(" \xE2\x80\xA6 ([0-9,]+) more dropped$");
    std::smatch match;
    if (!std::regex_search(line, match, held)) {
        return 1;
    }
    std::string digits = match[1];
    std::erase(digits, ',');
    return 1 + std::stoull(digits);
}

// The attack: 30,000 junk messages from one page in 3.4 s. Standard error
// gets a line a second, and the drops in between are counted on the next.
TEST(DropLineLimitTest, OneLineASecondPerSiteTellingHowManyWereHeldBack)
{
    FakeClock clock;
    DropLineLimit limit(clock.Source());
    const auto start = 1h;
    clock.Set(start);
    EXPECT_EQ(limit.Admit(kJunk, kDropped, kWhy), "https://junk.example dropped a message: not a valid job");
    for (int i = 0; i < 1234; ++i) {
        clock.Set(start + 999ms * i / 1234);
        EXPECT_EQ(limit.Admit(kJunk, kDropped, kWhy), std::nullopt);
    }
    // Another site is not held back by the first.
    EXPECT_EQ(limit.Admit("https://shop.example", kDropped, kWhy),
              "https://shop.example dropped a message: not a valid job");
    clock.Set(start + 1s);
    EXPECT_EQ(limit.Admit(kJunk, kDropped, "too large"),
              "https://junk.example dropped a message: too large \xE2\x80\xA6 1,234 more dropped");
    clock.Set(start + 1500ms);
    EXPECT_EQ(limit.Admit(kJunk, kDropped, kWhy), std::nullopt);
    clock.Set(start + 2s);
    EXPECT_EQ(limit.Admit(kJunk, kDropped, kWhy),
              "https://junk.example dropped a message: not a valid job \xE2\x80\xA6 1 more dropped");
    // After a quiet spell nothing was owed.
    clock.Set(start + 9s);
    EXPECT_EQ(limit.Admit(kJunk, kDropped, kWhy), "https://junk.example dropped a message: not a valid job");

    constexpr int kMessages = 30000;
    const auto flood = start + 20s;
    std::vector<std::string> lines;
    for (int i = 0; i < kMessages; ++i) {
        clock.Set(flood + 3400ms * i / kMessages);
        if (std::optional<std::string> line = limit.Admit(kJunk, kDropped, kWhy)) {
            lines.push_back(std::move(*line));
        }
    }
    ASSERT_EQ(lines.size(), 4U);
    std::uint64_t counted = 0;
    for (const std::string& line : lines) {
        counted += DropsIn(line);
    }
    // Those of the last 0.4 s wait for the site's next line.
    clock.Set(flood + 5s);
    const std::optional<std::string> last = limit.Admit(kJunk, kDropped, kWhy);
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(counted + DropsIn(*last), kMessages + 1U) << *last;
}

TEST(DropLineLimitTest, RemembersABoundedNumberOfSites)
{
    FakeClock clock;
    DropLineLimit small(clock.Source(), 3);
    for (const char* site : {"a", "b", "c"}) {
        EXPECT_TRUE(small.Admit(site, kDropped, kWhy).has_value());
    }
    EXPECT_FALSE(small.Admit("a", kDropped, kWhy).has_value());
    // A fourth site makes it forget the one whose line is oldest, with what it held back.
    clock.Advance(100ms);
    EXPECT_TRUE(small.Admit("d", kDropped, kWhy).has_value());
    EXPECT_EQ(small.SiteCount(), 3U);
    EXPECT_EQ(small.Admit("a", kDropped, kWhy), "a dropped a message: not a valid job");
    EXPECT_FALSE(small.Admit("c", kDropped, kWhy).has_value());

    // Pages choose their origins: ten thousand of them fill the table to its
    // bound and no further, and origins alike in their first kMaxWhoBytes
    // bytes share one entry, however long.
    DropLineLimit limit(clock.Source());
    for (int i = 0; i < 10000; ++i) {
        EXPECT_TRUE(limit.Admit("https://site" + std::to_string(i) + ".example", kDropped, kWhy).has_value());
    }
    EXPECT_EQ(limit.SiteCount(), DropLineLimit::kMaxSites);
    const std::string longOrigin = "https://" + std::string(100000, 'x');
    EXPECT_TRUE(limit.Admit(longOrigin + "1.example", kDropped, kWhy).has_value());
    EXPECT_FALSE(limit.Admit(longOrigin + "2.example", kDropped, kWhy).has_value());
    EXPECT_EQ(limit.SiteCount(), DropLineLimit::kMaxSites);
    // Sites a second quiet that held nothing back are forgotten at no cost;
    // the one that held a drop back is still remembered.
    clock.Advance(1s);
    EXPECT_TRUE(limit.Admit("https://new.example", kDropped, kWhy).has_value());
    EXPECT_EQ(limit.SiteCount(), 2U);
    EXPECT_EQ(DropsIn(limit.Admit(longOrigin + "3.example", kDropped, kWhy).value_or("")), 2U);
}

// Sessions drop messages on their own threads at once: every drop is written
// or counted on a later line, none twice.
TEST(DropLineLimitTest, ManySessionsAtOnceLoseNoCount)
{
    constexpr int kThreads = 8;
    constexpr int kDropsPerThread = 5000;
    constexpr int kSites = 4;
    FakeClock clock;
    DropLineLimit limit(clock.Source());
    std::atomic<std::uint64_t> counted = 0;
    std::atomic<std::uint64_t> lines = 0;
    std::vector<std::thread> sessions;
    sessions.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        sessions.emplace_back([&, t] {
            for (int i = 0; i < kDropsPerThread; ++i) {
                clock.Advance(100us);
                const std::string site = "https://site" + std::to_string((t + i) % kSites) + ".example";
                if (std::optional<std::string> line = limit.Admit(site, kDropped, kWhy)) {
                    counted += DropsIn(*line);
                    ++lines;
                }
            }
        });
    }
    for (std::thread& session : sessions) {
        session.join();
    }
    clock.Advance(2s);
    for (int s = 0; s < kSites; ++s) {
        const std::optional<std::string> line =
            limit.Admit("https://site" + std::to_string(s) + ".example", kDropped, kWhy);
        ASSERT_TRUE(line.has_value());
        counted += DropsIn(*line);
    }
    EXPECT_EQ(counted, std::uint64_t{kThreads} * kDropsPerThread + kSites);
    // 4 s of drops on the fake clock: about four lines for each site.
    EXPECT_LE(lines, kSites * 6U);
}
}  // namespace
}  // namespace pellora
