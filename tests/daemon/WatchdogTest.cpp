/*
 * Exercises a watchdog that starts a program, starts it again after a kill and gives up once the
 * program ends with 200. The restart loop reports its end through a queue that belongs to the main
 * thread, so tests waiting for HasRestartLoop to turn false must run that queue meanwhile. What
 * the program did is read from the starts the fake program has recorded.
 */
#include "daemon/Watchdog.h"

#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <poll.h>
#include <thread>

#include "tests/daemon/WatchdogTestHome.h"
#include "tests/support/WaitUntil.h"

namespace pellora
{
namespace
{
using namespace std::chrono_literals;
using test::IsProcessAlive;

class WatchdogTest : public ::testing::Test
{
protected:
    // What the application's main loop does: run the queued calls as they come.
    bool RunQueueUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
    {
        return test::WaitUntil(
            [&] {
                pollfd event{m_mainThread.WakeFd(), POLLIN, 0};
                // The zero timeout makes poll a mere look at the descriptor, so the condition is
                // tested on every turn even when nothing is queued.
                if (poll(&event, 1, 0) > 0) {
                    m_mainThread.RunPending();
                }
                return condition();
            },
            timeout);
    }

    test::WatchdogTestHome m_home;
    MainThreadQueue m_mainThread;
    // Declared last because it is built from the two members above; it is therefore also destroyed
    // before the queue it refers to.
    std::unique_ptr<Watchdog> m_watchdog = std::make_unique<Watchdog>(m_mainThread, m_home.Program().Program());
};

TEST_F(WatchdogTest, QuitEndsWatchingAndTheMainThreadReleasesTheLoop)
{
    m_home.Program().ExitWhenStarted(200);
    m_watchdog->Start();
    EXPECT_TRUE(m_watchdog->HasRestartLoop());

    EXPECT_TRUE(RunQueueUntil([&] { return !m_watchdog->HasRestartLoop(); }, 5s));
    // A restart would come within about a second and a half, so an unwanted second start would
    // show by now.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(m_home.Program().Starts().size(), 1U);
}

TEST_F(WatchdogTest, ShutDownEndsWatchingAndTheProgram)
{
    m_watchdog->Start();
    ASSERT_TRUE(m_home.Program().WaitForStarts(1, 3s));
    const pid_t pid = m_home.Program().Starts().front().Pid;

    m_watchdog->ShutDown();
    EXPECT_TRUE(RunQueueUntil([&] { return !m_watchdog->HasRestartLoop(); }, 3s));
    // Checked without waiting: once the loop is released, the program must already be gone.
    EXPECT_FALSE(IsProcessAlive(pid));
}

TEST_F(WatchdogTest, AKilledProgramIsStartedAgain)
{
    m_watchdog->Start();
    ASSERT_TRUE(m_home.Program().WaitForStarts(1, 3s));

    m_home.Program().KillLatest(SIGKILL);
    // The queue is not run here, so the restart has to work without the main thread's help.
    EXPECT_TRUE(m_home.Program().WaitForStarts(2, 3s));
}

TEST_F(WatchdogTest, StartWhileWatchingKeepsTheOneLoop)
{
    m_watchdog->Start();
    m_watchdog->Start();
    ASSERT_TRUE(m_home.Program().WaitForStarts(1, 3s));
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(m_home.Program().Starts().size(), 1U);
}

TEST_F(WatchdogTest, StartAfterQuitWatchesAgain)
{
    m_home.Program().ExitWhenStarted(200);
    m_watchdog->Start();
    // The old loop must be released first, since Start keeps a loop that still exists.
    ASSERT_TRUE(RunQueueUntil([&] { return !m_watchdog->HasRestartLoop(); }, 5s));

    m_home.Program().SleepWhenStarted();
    m_watchdog->Start();
    // Starts add up over both loops: the first belongs to the run that quit, the second to the new
    // loop.
    EXPECT_TRUE(m_home.Program().WaitForStarts(2, 3s));
    EXPECT_TRUE(m_watchdog->HasRestartLoop());
}

TEST_F(WatchdogTest, AHandOffLeftInTheQueueOutlivesNothing)
{
    m_home.Program().ExitWhenStarted(200);
    m_watchdog->Start();
    ASSERT_TRUE(m_home.Program().WaitForStarts(1, 3s));
    std::this_thread::sleep_for(1500ms);  // the loop has ended and queued its hand-off

    m_watchdog.reset();
    m_mainThread.RunPending();  // must not touch the destroyed watchdog
}
}  // namespace
}  // namespace pellora
