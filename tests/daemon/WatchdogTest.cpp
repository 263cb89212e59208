#include "daemon/Watchdog.h"

#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <poll.h>
#include <thread>

#include "common/Error.h"
#include "tests/daemon/WaitUntil.h"
#include "tests/daemon/WatchdogTestHome.h"

namespace pellora
{
namespace
{
using namespace std::chrono_literals;
using test::IsProcessAlive;

class Daemon1Test : public ::testing::Test
{
protected:
    // What the application's main loop does: run the queued calls as they come.
    bool RunQueueUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
    {
        return test::WaitUntil(
            [&] {
                pollfd event{m_mainThread.WakeFd(), POLLIN, 0};
                if (poll(&event, 1, 0) > 0) {
                    m_mainThread.RunPending();
                }
                return condition();
            },
            timeout);
    }

    test::WatchdogTestHome m_home;
    MainThreadQueue m_mainThread;
    std::unique_ptr<TDaemon1> m_daemon = std::make_unique<TDaemon1>(m_mainThread, m_home.Program().Program());
};

TEST_F(Daemon1Test, QuitEndsWatchingAndTheMainThreadReleasesTheChecker)
{
    m_home.Program().ExitWhenStarted(200);
    ASSERT_TRUE(m_daemon->Start());
    EXPECT_TRUE(m_daemon->HasChecker());

    EXPECT_TRUE(RunQueueUntil([&] { return !m_daemon->HasChecker(); }, 5s));
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(m_home.Program().Starts().size(), 1U);
}

TEST_F(Daemon1Test, ShutDownEndsWatchingAndTheProgram)
{
    ASSERT_TRUE(m_daemon->Start());
    ASSERT_TRUE(m_home.Program().WaitForStarts(1, 3s));
    const pid_t pid = m_home.Program().Starts().front().Pid;

    EXPECT_TRUE(m_daemon->ShutDown());
    EXPECT_TRUE(RunQueueUntil([&] { return !m_daemon->HasChecker(); }, 3s));
    EXPECT_FALSE(IsProcessAlive(pid));
}

TEST_F(Daemon1Test, PauseFailsAndWatchingGoesOn)
{
    ASSERT_TRUE(m_daemon->Start());
    ASSERT_TRUE(m_home.Program().WaitForStarts(1, 3s));

    EXPECT_THROW(m_daemon->Pause(), Error);
    EXPECT_TRUE(m_daemon->Continue());
    m_home.Program().KillLatest(SIGKILL);
    EXPECT_TRUE(m_home.Program().WaitForStarts(2, 3s));
}

TEST_F(Daemon1Test, StartWhileWatchingKeepsTheOneChecker)
{
    ASSERT_TRUE(m_daemon->Start());
    ASSERT_TRUE(m_daemon->Start());
    ASSERT_TRUE(m_home.Program().WaitForStarts(1, 3s));
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(m_home.Program().Starts().size(), 1U);
}

TEST_F(Daemon1Test, StartAfterQuitWatchesAgain)
{
    m_home.Program().ExitWhenStarted(200);
    ASSERT_TRUE(m_daemon->Start());
    ASSERT_TRUE(RunQueueUntil([&] { return !m_daemon->HasChecker(); }, 5s));

    m_home.Program().SleepWhenStarted();
    ASSERT_TRUE(m_daemon->Start());
    EXPECT_TRUE(m_home.Program().WaitForStarts(2, 3s));
    EXPECT_TRUE(m_daemon->HasChecker());
}

TEST_F(Daemon1Test, AHandOffLeftInTheQueueOutlivesNothing)
{
    m_home.Program().ExitWhenStarted(200);
    ASSERT_TRUE(m_daemon->Start());
    ASSERT_TRUE(m_home.Program().WaitForStarts(1, 3s));
    std::this_thread::sleep_for(1500ms);  // the loop has ended and queued its hand-off

    m_daemon.reset();
    m_mainThread.RunPending();  // must not touch the destroyed daemon
}
}  // namespace
}  // namespace pellora
