/*
 * Lowers the soft limit of open files, then checks that RaiseOpenFileLimit brings it up to the
 * hard limit and returns that value. The limit belongs to the whole process, so SavedOpenFileLimit
 * must be created before the change.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "desktop/app/ResourceLimits.h"

namespace pellora
{
namespace
{
// Puts the limit back as it was, whatever the test did to it.
class SavedOpenFileLimit
{
public:
    SavedOpenFileLimit() { ::getrlimit(RLIMIT_NOFILE, &m_saved); }
    ~SavedOpenFileLimit() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }
    SavedOpenFileLimit(const SavedOpenFileLimit&) = delete;
    SavedOpenFileLimit& operator=(const SavedOpenFileLimit&) = delete;

    [[nodiscard]] const rlimit& Saved() const { return m_saved; }

private:
    rlimit m_saved{};
};
}  // namespace

TEST(ResourceLimitsTest, SoftLimitOfOpenFilesRisesToTheHardLimit)
{
    const SavedOpenFileLimit saved;
    constexpr rlim_t kLowSoftLimit = 64;
    // With a hard limit of 64 there is nothing to raise, and below it setrlimit would refuse the
    // soft limit.
    if (saved.Saved().rlim_max <= kLowSoftLimit) {
        GTEST_SKIP() << "the hard limit is too low to see a change";
    }
    // Copied to keep the hard limit, which an unprivileged process cannot raise again.
    rlimit lowered = saved.Saved();
    lowered.rlim_cur = kLowSoftLimit;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);

    EXPECT_EQ(RaiseOpenFileLimit(), saved.Saved().rlim_max);
    rlimit now{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
    EXPECT_EQ(now.rlim_cur, saved.Saved().rlim_max);
    EXPECT_EQ(now.rlim_max, saved.Saved().rlim_max);
}
}  // namespace pellora
