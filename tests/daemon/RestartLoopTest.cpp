/*
 * Runs the real restart loop on its own thread against the script from FakeDesktopProgram and
 * checks when it starts, restarts or leaves the program alone. Each test prepares the settings
 * file and the script's behaviour, starts a loop through the fixture, and then reads the recorded
 * starts or the captured standard output. Most checks depend on real time, so the waits are chosen
 * around the loop's one-second cycle, its five-second pause after an error and its ten-second wait
 * while AutoRestart is false.
 */
#include "daemon/RestartLoop.h"

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <pthread.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/daemon/WatchdogTestHome.h"
#include "tests/support/WaitUntil.h"

namespace pellora
{
namespace
{
using namespace std::chrono_literals;
using test::IsProcessAlive;
using test::WaitUntil;

// The watch loop polls once a second; these leave ample room on a busy machine.
constexpr auto kStartTimeout = 3s;
constexpr auto kRestartTimeout = 3s;

// Sends this process's standard output into a file while it lives.
class StdoutCapture
{
public:
    explicit StdoutCapture(std::filesystem::path file) : m_file(std::move(file))
    {
        // Text already buffered belongs to the old output and must leave before descriptor 1
        // changes.
        std::fflush(stdout);
        m_saved = dup(STDOUT_FILENO);
        const int fd = open(m_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(fd, STDOUT_FILENO);
        // Descriptor 1 now refers to the file by itself, so the extra one can go.
        close(fd);
    }
    ~StdoutCapture()
    {
        // Flushed first, or lines still in the buffer would end up in the real output once it is
        // restored.
        std::fflush(stdout);
        dup2(m_saved, STDOUT_FILENO);
        close(m_saved);
    }
    // A copy would restore and close the same saved descriptor a second time.
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    [[nodiscard]] std::vector<std::string> Lines() const
    {
        // The loop shares this process's stdout buffer, so flushing here brings its lines into the
        // file before it is read.
        std::fflush(stdout);
        std::vector<std::string> lines;
        std::istringstream text(test::ReadFile(m_file));
        for (std::string line; std::getline(text, line);) {
            lines.push_back(line);
        }
        return lines;
    }

private:
    std::filesystem::path m_file;
    int m_saved = -1;
};

class RestartLoopTest : public ::testing::Test
{
protected:
    // The callback uses members of this fixture, so a loop must not outlive it. The tests hold the
    // loop in a local variable, which is destroyed before the fixture.
    std::unique_ptr<RestartLoop> StartLoop(const std::filesystem::path& program)
    {
        auto loop = std::make_unique<RestartLoop>(program);
        // Set before Start, so that even a loop that ends at once finds the callback in place. The
        // callback measures the thread it is called on.
        loop->SetOnTerminate([this] {
            pthread_attr_t attributes;
            if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
                pthread_attr_getstacksize(&attributes, &m_stackSize);
                pthread_attr_destroy(&attributes);
            }
            // Set last: the atomic store makes the plain m_stackSize visible to a test that has
            // seen true here.
            m_terminated = true;
        });
        loop->Start();
        return loop;
    }
    std::unique_ptr<RestartLoop> StartLoop() { return StartLoop(m_home.Program().Program()); }

    test::WatchdogTestHome m_home;
    std::atomic<bool> m_terminated{false};
    std::size_t m_stackSize = 0;
};

TEST_F(RestartLoopTest, StartsTheProgramAtOnceAndAgainAboutASecondAfterItIsKilled)
{
    // No settings file: AutoRestart counts as true. The settings directory is
    // made one level deep and nothing is written into it.
    std::filesystem::create_directories(m_home.Home() / ".corvessa");
    auto& program = m_home.Program();
    const auto loop = StartLoop();

    ASSERT_TRUE(program.WaitForStarts(1, kStartTimeout));
    // Longer than one cycle of the loop, so a wrong second start would have happened by now.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(program.Starts().size(), 1U) << "a running program must not be started twice";
    EXPECT_TRUE(std::filesystem::is_directory(m_home.Home() / ".corvessa" / "plra"));
    EXPECT_FALSE(std::filesystem::exists(m_home.SettingsFile()));

    program.KillLatest(SIGKILL);
    const auto killedAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(program.WaitForStarts(2, kRestartTimeout));
    EXPECT_LT(std::chrono::steady_clock::now() - killedAt, 2500ms);
}

TEST_F(RestartLoopTest, StartsWithoutMakingMissingParentDirectories)
{
    // Without .corvessa the settings directory cannot be made one level deep, and the program has
    // to start all the same.
    const auto loop = StartLoop();
    ASSERT_TRUE(m_home.Program().WaitForStarts(1, kStartTimeout));
    EXPECT_FALSE(std::filesystem::exists(m_home.Home() / ".corvessa"));
}

class RestartLoopOrdinaryExitTest : public RestartLoopTest, public ::testing::WithParamInterface<int>
{
};

TEST_P(RestartLoopOrdinaryExitTest, RestartsAProgramThatExits)
{
    m_home.Program().ExitWhenStarted(GetParam());
    const auto loop = StartLoop();
    // Three starts mean two restarts, so the loop did not give up after the first exit either.
    EXPECT_TRUE(m_home.Program().WaitForStarts(3, 6s));
    EXPECT_FALSE(loop->IsFinished());
}

// 199 and 201 lie on either side of 200, the status that ends the watching, so only an exact
// comparison passes.
INSTANTIATE_TEST_SUITE_P(ExitStatus, RestartLoopOrdinaryExitTest, ::testing::Values(0, 1, 199, 201));

TEST_F(RestartLoopTest, QuitExitStatusEndsWatchingOnTheFourMebibyteThread)
{
    m_home.Program().ExitWhenStarted(200);
    const auto loop = StartLoop();

    // m_stackSize may be read only after this wait has succeeded.
    ASSERT_TRUE(WaitUntil([&] { return m_terminated.load(); }, kStartTimeout + kRestartTimeout));
    EXPECT_TRUE(loop->IsFinished());
    // At least what was asked for: glibc may hand the thread a larger stack
    // that an ended thread left in its cache, and then reports that size.
    EXPECT_GE(m_stackSize, std::size_t{4} * 1024 * 1024);
    // A restart would come after about a second, so the count of 1 is final after this wait.
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(m_home.Program().Starts().size(), 1U);
}

TEST_F(RestartLoopTest, AutoRestartFalseNeitherStopsNorStartsTheProgram)
{
    auto& program = m_home.Program();
    m_home.SetAutoRestart("True");
    const auto loop = StartLoop();
    ASSERT_TRUE(program.WaitForStarts(1, kStartTimeout));

    m_home.SetAutoRestart("False");
    std::this_thread::sleep_for(2s);  // the next cycle reads it within a second
    EXPECT_TRUE(IsProcessAlive(program.Starts().back().Pid)) << "the running program must be left alone";

    program.KillLatest(SIGKILL);
    // Covers several one-second cycles, in which a restart would have shown.
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(program.Starts().size(), 1U) << "nothing may start while AutoRestart is false";

    // Read again at the latest ten seconds after it was last read.
    m_home.SetAutoRestart("True");
    // The ten seconds the loop may still wait, plus three to spare.
    EXPECT_TRUE(program.WaitForStarts(2, 13s));
}

struct AutoRestartCase
{
    // Becomes part of the test's name, so it must be unique and made of letters and digits.
    const char* Name;
    std::string SettingsFile;
    bool Starts;
};

// Shown in test listings instead of the case's raw bytes.
void PrintTo(const AutoRestartCase& value, std::ostream* out)
{
    *out << value.Name;
}

// The attributes go in unchanged, so ConfigWith("AutoRestart=\"0\"") gives a root element <CONFIG
// AutoRestart="0"/>.
std::string ConfigWith(const std::string& attributes)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<CONFIG " + attributes + "/>\n";
}

class RestartLoopAutoRestartTest : public RestartLoopTest, public ::testing::WithParamInterface<AutoRestartCase>
{
};

TEST_P(RestartLoopAutoRestartTest, ReadsTheSettingLikeTheDesktopProgram)
{
    // Written before the loop starts, because the first cycle already reads it.
    m_home.WriteSettings(GetParam().SettingsFile);
    const auto loop = StartLoop();
    if (GetParam().Starts) {
        EXPECT_TRUE(m_home.Program().WaitForStarts(1, kStartTimeout));
    } else {
        // A start would come at once, so two seconds without one are taken as proof that none
        // follows.
        std::this_thread::sleep_for(2s);
        EXPECT_TRUE(m_home.Program().Starts().empty());
    }
}

// Only a clear no stops the program: "false" in any case, "0", or "No" even with blanks around it.
// Everything else here counts as true, including an empty, missing or unknown value. An attribute
// on a nested element is not the root's setting.
INSTANTIATE_TEST_SUITE_P(Values, RestartLoopAutoRestartTest,
                         ::testing::Values(AutoRestartCase{"UpperTrue", ConfigWith("AutoRestart=\"TRUE\""), true},
                                           AutoRestartCase{"LowerTrue", ConfigWith("AutoRestart=\"true\""), true},
                                           AutoRestartCase{"MixedTrue", ConfigWith("AutoRestart=\"tRuE\""), true},
                                           AutoRestartCase{"UpperFalse", ConfigWith("AutoRestart=\"FALSE\""), false},
                                           AutoRestartCase{"LowerFalse", ConfigWith("AutoRestart=\"false\""), false},
                                           AutoRestartCase{"MixedFalse", ConfigWith("AutoRestart=\"fAlSe\""), false},
                                           AutoRestartCase{"Yes", ConfigWith("AutoRestart=\"yes\""), true},
                                           AutoRestartCase{"Zero", ConfigWith("AutoRestart=\"0\""), false},
                                           AutoRestartCase{"BlanksAroundNo", ConfigWith("AutoRestart=\" No \""), false},
                                           AutoRestartCase{"NeitherYesNorNo", ConfigWith("AutoRestart=\"2\""), true},
                                           AutoRestartCase{"Empty", ConfigWith("AutoRestart=\"\""), true},
                                           AutoRestartCase{"Missing", ConfigWith("Other=\"False\""), true},
                                           AutoRestartCase{"NestedFalseIsAnotherKey",
                                                           "<CONFIG><A AutoRestart=\"False\"/></CONFIG>", true}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(RestartLoopTest, UnreadableSettingsAreReportedAndStartNothing)
{
    // An empty file and one cut off inside an attribute. Neither is treated like a missing file,
    // which counts as true and would start the program.
    for (const std::string& text : {std::string(), std::string("<?xml version=\"1.0\"?>\n<CONFIG AutoRestart=")}) {
        SCOPED_TRACE("settings file: \"" + text + "\"");
        m_home.WriteSettings(text);
        // Declared before the loop so that it is destroyed after it: the loop has ended by the
        // time standard output is restored.
        const StdoutCapture capture(m_home.Scratch() / "stdout");
        const auto loop = StartLoop();
        EXPECT_TRUE(WaitUntil([&] { return !capture.Lines().empty(); }, kStartTimeout));
        const auto lines = capture.Lines();
        // The next report is about five seconds away, so a second line here would mean that one
        // failure was reported twice.
        ASSERT_EQ(lines.size(), 1U);
        EXPECT_TRUE(lines.front().starts_with("ERROR: ")) << lines.front();
        EXPECT_GT(lines.front().size(), std::string("ERROR: ").size());
        EXPECT_TRUE(m_home.Program().Starts().empty());
    }
}

TEST_F(RestartLoopTest, DamagedSettingsAreReportedAboutEveryFiveSeconds)
{
    // The attribute itself is readable and says True, but the root element is never closed, so the
    // file as a whole is refused and nothing starts.
    m_home.WriteSettings("<CONFIG AutoRestart=\"True\">");
    const StdoutCapture capture(m_home.Scratch() / "stdout");
    auto loop = StartLoop();
    // Ends midway between the second report and a third at about 10 s, which leaves room for delay
    // on both sides.
    std::this_thread::sleep_for(7500ms);  // reports at about 0 s and 5 s
    // Ends the loop before counting, so no further line can arrive.
    loop.reset();
    EXPECT_EQ(capture.Lines().size(), 2U);
    EXPECT_TRUE(m_home.Program().Starts().empty());

    // The damage is not the watchdog's to repair.
    EXPECT_EQ(test::ReadFile(m_home.SettingsFile()), "<CONFIG AutoRestart=\"True\">");
}

TEST_F(RestartLoopTest, AMissingProgramIsReportedAndStartedOnceItIsThere)
{
    const std::filesystem::path later = m_home.Scratch() / "later";
    const StdoutCapture capture(m_home.Scratch() / "stdout");
    const auto loop = StartLoop(later);

    ASSERT_TRUE(WaitUntil([&] { return !capture.Lines().empty(); }, kStartTimeout));
    const std::string line = capture.Lines().front();
    EXPECT_TRUE(line.starts_with("ERROR: ")) << line;
    // The message has to name the path that could not be started.
    EXPECT_NE(line.find(later.string()), std::string::npos) << line;

    // The link appears in one step and leads to a script that is already executable. The script
    // holds the full path of its starts file, so this start is recorded in the usual place.
    std::filesystem::create_symlink(m_home.Program().Program(), later);
    EXPECT_TRUE(m_home.Program().WaitForStarts(1, 8s)) << "retried after the five-second pause";
}

TEST_F(RestartLoopTest, TerminateCutsTheLongWaitShort)
{
    m_home.SetAutoRestart("False");
    const auto loop = StartLoop();
    // Gives the loop time to read the setting and enter its long wait. The two seconds allowed
    // below are far less than the ten that wait may last, so passing means it was cut short.
    std::this_thread::sleep_for(500ms);
    loop->Terminate();
    EXPECT_TRUE(WaitUntil([&] { return m_terminated.load(); }, 2s));
}

TEST_F(RestartLoopTest, DestroyingTheLoopEndsTheRunningProgram)
{
    auto loop = StartLoop();
    ASSERT_TRUE(m_home.Program().WaitForStarts(1, kStartTimeout));
    // Noted before the loop goes, to check afterwards that this very process has ended and was not
    // left running.
    const pid_t pid = m_home.Program().Starts().front().Pid;

    const auto before = std::chrono::steady_clock::now();
    loop.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
    EXPECT_FALSE(IsProcessAlive(pid));
}

TEST_F(RestartLoopTest, TheProgramStartsWithoutTheBlockedSignalsOfTheWatchdog)
{
    // The daemon blocks its shutdown signals in every thread; the desktop
    // program must still react to them.
    sigset_t shutdown;
    sigemptyset(&shutdown);
    sigaddset(&shutdown, SIGTERM);
    sigaddset(&shutdown, SIGINT);
    sigaddset(&shutdown, SIGQUIT);
    sigset_t old;
    // A new thread inherits the mask of the thread that creates it, so the signals are blocked
    // before the loop starts. Restoring the mask afterwards changes this thread only, not the
    // loop's.
    pthread_sigmask(SIG_BLOCK, &shutdown, &old);
    auto loop = StartLoop();
    pthread_sigmask(SIG_SETMASK, &old, nullptr);

    ASSERT_TRUE(m_home.Program().WaitForStarts(1, kStartTimeout));
    // The mask has one bit per signal, sixteen hexadecimal digits in all. Had the three signals
    // been passed on, it would read 0000000000004006: bit 14 for SIGTERM, bit 1 for SIGINT and bit
    // 2 for SIGQUIT.
    EXPECT_EQ(m_home.Program().Starts().front().BlockedSignals, "0000000000000000");
}
}  // namespace
}  // namespace pellora
