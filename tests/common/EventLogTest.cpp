#include "common/EventLog.h"

#include <gtest/gtest.h>

namespace pellora
{
namespace
{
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
         "https://a.example??2026 forged refused?a job: x?y?"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EventLine(c.Who, c.What, c.Why), c.Line);
    }
}
}  // namespace
}  // namespace pellora
