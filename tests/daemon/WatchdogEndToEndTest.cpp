// The built plra_daemon watching "/usr/bin/plra". Inside a private mount
// namespace an overlay on /usr/bin puts the test's program at that path; the
// machine's /usr/bin is never touched.
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/ChildProcess.h"
#include "tests/daemon/WatchdogTestHome.h"
#include "tests/support/WaitUntil.h"

namespace pellora
{
namespace
{
using namespace std::chrono_literals;
using test::IsProcessAlive;
using test::WaitUntil;

const std::string kDaemon = PLRA_DAEMON_PATH;
constexpr int kCannotMount = 77;

// Arguments: the daemon, the program to put at /usr/bin/plra, a work
// directory, then the daemon's own arguments.
constexpr const char* kScript = R"(set -u
daemon=$1 program=$2 work=$3
shift 3
fail() { echo "$1" > "$work/skip-reason"; exit 77; }
mount --make-rprivate / || fail "cannot make the mounts private"
# A tmpfs holds the overlay's own directories: an overlay cannot take its
# upper directory from another overlay (as a container's root often is).
mkdir -p "$work/overlay"
mount -t tmpfs tmpfs "$work/overlay" || fail "cannot mount a tmpfs"
mkdir "$work/overlay/upper" "$work/overlay/work"
cp "$program" "$work/overlay/upper/plra"
mount -t overlay overlay -o "lowerdir=/usr/bin,upperdir=$work/overlay/upper,workdir=$work/overlay/work" /usr/bin ||
  fail "cannot mount an overlay on /usr/bin"
exec "$daemon" "$@"
)";

class WatchdogEndToEndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const CommandResult probe = RunCommand("/usr/bin/unshare", {"-m", "/bin/true"});
        if (!probe.Success) {
            GTEST_SKIP() << "no private mount namespace here (unshare -m: " << probe.ErrorOutput << ")";
        }
        test::WriteFile(m_home.Scratch() / "run-in-namespace", kScript);
    }

    void TearDown() override
    {
        // A background daemon is no child of ours: make sure it goes.
        if (m_detachedDaemon > 0 && IsProcessAlive(m_detachedDaemon)) {
            kill(m_detachedDaemon, SIGKILL);
        }
    }

    // Starts the daemon in its namespace; false (with the test skipped) when
    // the overlay cannot be mounted.
    bool StartDaemon(const std::vector<std::string>& daemonArguments)
    {
        std::vector<std::string> arguments{"-m",
                                           "/bin/bash",
                                           (m_home.Scratch() / "run-in-namespace").string(),
                                           kDaemon,
                                           m_home.Program().Program().string(),
                                           m_home.Scratch().string()};
        arguments.insert(arguments.end(), daemonArguments.begin(), daemonArguments.end());
        m_process = std::make_unique<ChildProcess>("/usr/bin/unshare", arguments, ChildProcess::Streams::Inherit);
        const bool started = m_home.Program().WaitForStarts(1, 5s);
        if (!started && !m_process->IsRunning() && m_process->ExitCode() == kCannotMount) {
            return false;
        }
        EXPECT_TRUE(started) << "the daemon did not start /usr/bin/plra";
        return started;
    }

    [[nodiscard]] std::string SkipReason() const { return test::ReadFile(m_home.Scratch() / "skip-reason"); }

    // Kills the running program and measures how long until it runs again.
    std::chrono::milliseconds KillAndTimeRestart(std::size_t startsBefore)
    {
        m_home.Program().KillLatest(SIGKILL);
        const auto killedAt = std::chrono::steady_clock::now();
        EXPECT_TRUE(m_home.Program().WaitForStarts(startsBefore + 1, 5s));
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killedAt);
    }

    test::WatchdogTestHome m_home;
    std::unique_ptr<ChildProcess> m_process;
    pid_t m_detachedDaemon = -1;
};

TEST_F(WatchdogEndToEndTest, RestartsAKilledProgramAndStopsWatchingAfterQuit)
{
    if (!StartDaemon({"--run"})) {
        GTEST_SKIP() << SkipReason();
    }
    const auto first = m_home.Program().Starts().front();
    EXPECT_EQ(first.ParentPid, m_process->Pid());
    EXPECT_EQ(first.BlockedSignals, "0000000000000000");

    EXPECT_LT(KillAndTimeRestart(1), 2500ms) << "expected back within about a second and a half";

    // The user's Quit: the next start ends with 200 and stays ended.
    m_home.Program().ExitWhenStarted(200);
    KillAndTimeRestart(2);
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(m_home.Program().Starts().size(), 3U);
    EXPECT_TRUE(m_process->IsRunning()) << "the daemon stays alive";
    EXPECT_EQ(test::ReadFile("/proc/" + std::to_string(m_process->Pid()) + "/comm"), "plra_daemon\n");
    std::size_t threads = 0;
    for ([[maybe_unused]] const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(m_process->Pid()) + "/task")) {
        ++threads;
    }
    EXPECT_EQ(threads, 1U) << "the restart loop's thread must be gone";

    kill(m_process->Pid(), SIGTERM);
    ASSERT_TRUE(WaitUntil([&] { return !m_process->IsRunning(); }, 5s));
    EXPECT_EQ(m_process->ExitCode(), 0);
}

TEST_F(WatchdogEndToEndTest, InTheBackgroundItWatchesInItsOwnSession)
{
    if (!StartDaemon({"--run", "--background"})) {
        GTEST_SKIP() << SkipReason();
    }
    // The command itself returns at once; the detached daemon goes on.
    ASSERT_TRUE(WaitUntil([&] { return !m_process->IsRunning(); }, 5s));
    EXPECT_EQ(m_process->ExitCode(), 0);
    m_detachedDaemon = m_home.Program().Starts().front().ParentPid;
    ASSERT_NE(m_detachedDaemon, m_process->Pid());
    const std::string stat = test::ReadFile("/proc/" + std::to_string(m_detachedDaemon) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string state;
    pid_t parent = 0;
    pid_t group = 0;
    pid_t session = 0;
    fields >> state >> parent >> group >> session;
    EXPECT_EQ(session, m_detachedDaemon) << "the daemon leads a session of its own";

    EXPECT_LT(KillAndTimeRestart(1), 2500ms);

    // Ending the daemon by a signal ends the program it watches too.
    const pid_t program = m_home.Program().Starts().back().Pid;
    kill(m_detachedDaemon, SIGTERM);
    EXPECT_TRUE(WaitUntil([&] { return !IsProcessAlive(m_detachedDaemon); }, 5s));
    EXPECT_TRUE(WaitUntil([&] { return !IsProcessAlive(program); }, 2s));
}
}  // namespace
}  // namespace pellora
