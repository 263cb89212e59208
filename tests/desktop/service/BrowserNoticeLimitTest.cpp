#include "desktop/service/BrowserNoticeLimit.h"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <vector>

// A browser that does not trust the certificate is told of once an hour,
// whatever it and other programs do meanwhile.
namespace pellora
{
namespace
{
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const Clock::time_point kStart = Clock::time_point() + 1000h;

TEST(BrowserNoticeLimitTest, AdmitsEachBrowserOnceAnHourFromTheTimeItWasLastTold)
{
    struct Step
    {
        std::string Browser;
        Clock::duration At;
        bool Admitted;
    };
    const std::vector<Step> steps = {
        {"Chromium", 0s, true},           {"Chromium", 0s, false},    {"Firefox", 1min, true},
        {"Chromium", 59min + 59s, false}, {"Chromium", -1s, false},  // a thread that read the clock earlier
        {"Chromium", 60min, true},        {"Firefox", 60min, false},  {"Firefox", 61min, true},
        {"Chromium", 119min, false},      {"Chromium", 120min, true},
    };
    BrowserNoticeLimit limit;
    for (const Step& step : steps) {
        EXPECT_EQ(limit.Admit(step.Browser, kStart + step.At), step.Admitted)
            << step.Browser << " at " << std::chrono::duration_cast<std::chrono::seconds>(step.At).count() << " s";
    }
}

TEST(BrowserNoticeLimitTest, ForgetsTheBrowserToldLongestAgoWhenFull)
{
    BrowserNoticeLimit limit;
    for (std::size_t name = 0; name < BrowserNoticeLimit::kMaxBrowsers; ++name) {
        ASSERT_TRUE(limit.Admit("program " + std::to_string(name), kStart + std::chrono::seconds(name)));
    }
    const Clock::time_point later = kStart + 10min;
    EXPECT_TRUE(limit.Admit("one more", later));
    // The first was forgotten for it; the second is still remembered.
    EXPECT_FALSE(limit.Admit("program 1", later));
    EXPECT_TRUE(limit.Admit("program 0", later));
    EXPECT_FALSE(limit.Admit("one more", later));
}
}  // namespace
}  // namespace pellora
