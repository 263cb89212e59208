/*
 * Runs small real programs to check the two ways of starting a child. RunCommand blocks until the
 * command ends, or until a time limit or StopSignal ends it, and returns status and output in a
 * CommandResult. ChildProcess is an owning, movable handle: the caller reads and writes its pipes,
 * asks for its state, and ends it through Wait, Terminate or the destructor. The helpers look at
 * the system's own process table, so the tests can tell a reaped child from a zombie.
 */
#include "common/ChildProcess.h"

#include <array>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/Error.h"
#include "common/StopSignal.h"
#include "tests/support/StopOnExit.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/support/WaitUntil.h"

namespace pellora
{
namespace
{
using namespace std::chrono_literals;

bool ProcessExists(pid_t pid)
{
    // Signal 0 delivers nothing and only tests whether the process can be signalled. A zombie
    // still counts, so false for a former child means that it was reaped. The pid must be
    // positive, because kill takes 0 and negative numbers as groups of processes.
    return ::kill(pid, 0) == 0;
}

// The processes of the group that still run; one that has ended and waits for
// whoever reaps it does not count.
std::vector<pid_t> LiveMembersOf(pid_t group)
{
    std::vector<pid_t> members;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // Entries of /proc that are not processes have no such line, and a process may end during
        // the walk; both are skipped.
        if (!std::getline(stat, line)) {
            continue;
        }
        // "pid (name) state parent group ...": the name may hold anything.
        std::istringstream fields(line.substr(line.rfind(')') + 1));
        char state = 0;
        pid_t parent = 0;
        pid_t memberGroup = 0;
        // For "42 (a) b) S 1 40" the text after the last parenthesis gives state S, parent 1 and
        // group 40. A line that does not parse fails the first condition and is not counted.
        if (fields >> state >> parent >> memberGroup && memberGroup == group && state != 'Z') {
            members.push_back(std::stoi(entry.path().filename().string()));
        }
    }
    return members;
}

TEST(RunCommandTest, PassesArgumentsUnchangedAndCapturesBothStreams)
{
    // With -c, bash takes the word after the script as $0 and the rest as "$@". printf repeats its
    // format for each argument, so the empty last one shows up as a bare "|". Any expansion on the
    // way would change "$HOME" or "*".
    const CommandResult result =
        RunCommand("/bin/bash", {"-c", R"(printf '%s|' "$@"; echo oops >&2)", "bash", "a b", "$HOME", "*", ""});
    EXPECT_TRUE(result.Success);
    EXPECT_EQ(result.ExitStatus, 0);
    EXPECT_EQ(result.Output, "a b|$HOME|*||");
    EXPECT_EQ(result.ErrorOutput, "oops\n");
}

TEST(RunCommandTest, ReportsTheExitStatus)
{
    const CommandResult result = RunCommand("/bin/bash", {"-c", "echo partial; exit 3"});
    EXPECT_FALSE(result.Success);
    EXPECT_EQ(result.ExitStatus, 3);
    // Output written before a failing exit must still be returned.
    EXPECT_EQ(result.Output, "partial\n");
}

TEST(RunCommandTest, LargeOutputOnBothPipesDoesNotStall)
{
    // Far more than a pipe buffer on each stream, written in an order that
    // deadlocks a reader that drains one pipe before the other.
    const CommandResult result = RunCommand(
        "/bin/bash", {"-c", "head -c 1048576 /dev/zero | tr '\\0' e >&2; head -c 1048576 /dev/zero | tr '\\0' o"});
    EXPECT_TRUE(result.Success);
    EXPECT_EQ(result.ErrorOutput.size(), 1048576U);
    // Comparing the whole text also catches bytes that are lost or mixed in from the other stream.
    EXPECT_EQ(result.Output, std::string(1048576, 'o'));
}

TEST(RunCommandTest, ChildPastTheTimeLimitIsEnded)
{
    const struct
    {
        const char* Script;
        bool TimedOut;
    } cases[] = {
        {"echo quick", false},
        {"echo started; exec sleep 600", true},
        // Closing its pipes does not free a child from the limit.
        {"exec >&- 2>&-; exec sleep 600", true},
    };
    for (const auto& c : cases) {
        const CommandResult result = RunCommand("/bin/bash", {"-c", c.Script}, std::chrono::milliseconds(300));
        EXPECT_EQ(result.TimedOut, c.TimedOut) << c.Script;
        EXPECT_EQ(result.Success, !c.TimedOut) << c.Script;
    }
}

// The child starts a grandchild and both wait: a stop request or the time limit
// ends the whole process group at once, and the child is reaped.
TEST(RunCommandTest, StopAndTimeLimitEndTheWholeGroup)
{
    const struct
    {
        const char* Name;
        std::optional<std::chrono::milliseconds> Limit;
        bool Stop;
    } cases[] = {
        {"stop", std::nullopt, true},
        // Long enough for the shell to write down its processes first.
        {"time limit", 3s, false},
    };
    for (const auto& c : cases) {
        // A new directory for each case, so the second cannot read the process numbers left by the
        // first.
        const test::TemporaryDirectory directory;
        const std::string pids = (directory / "pids").string();
        StopSignal stop;
        // The shell's own echo writes both numbers at once; nothing else runs.
        const std::string script = "sleep 600 & echo $$ $! > " + pids + "; wait";
        // RunCommand blocks, so it runs in a thread of its own. The lambda captures by reference,
        // and what it uses is declared before the future, whose destructor waits for the task.
        auto running = std::async(std::launch::async, [&] {
            return RunCommand("/bin/bash", {"-c", script}, c.Limit, &stop);
        });
        // A failed ASSERT leaves the test early. Being declared after the future, this object is
        // destroyed before the future's destructor starts to wait.
        const test::StopOnExit release{stop};
        pid_t child = 0;
        pid_t grandchild = 0;
        ASSERT_TRUE(test::WaitUntil(
            [&] {
                // Until the file holds both numbers, reading fails and grandchild stays 0, so the
                // wait goes on.
                std::ifstream(pids) >> child >> grandchild;
                return grandchild > 0;
            },
            15s))
            << c.Name;
        // The shell and its sleep are both found under the shell's pid, which shows that the child
        // leads a process group of its own.
        ASSERT_EQ(LiveMembersOf(child).size(), 2U) << c.Name;

        if (c.Stop) {
            stop.Request();
        }
        // Generous: only to tell an end from a hang.
        ASSERT_EQ(running.wait_for(30s), std::future_status::ready) << c.Name;
        const CommandResult result = running.get();
        // Exactly one of the two flags tells why the command ended.
        EXPECT_EQ(result.Cancelled, c.Stop) << c.Name;
        EXPECT_EQ(result.TimedOut, !c.Stop) << c.Name;
        EXPECT_FALSE(result.Success) << c.Name;
        // Reaped before RunCommand returned: no zombie of ours.
        EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(child))) << c.Name;
        // The grandchild had SIGKILL with it; whoever inherits it reaps it.
        EXPECT_TRUE(test::WaitUntil([&] { return LiveMembersOf(child).empty(); }, 10s)) << c.Name;
    }
}

TEST(RunCommandTest, StopRequestedBeforehandEndsTheCommandAtOnce)
{
    StopSignal stop;
    stop.Request();
    // There is no time limit here, so only the earlier request can keep this from lasting 600
    // seconds.
    const CommandResult result = RunCommand("/bin/sleep", {"600"}, std::nullopt, &stop);
    EXPECT_TRUE(result.Cancelled);
    EXPECT_FALSE(result.Success);
}

TEST(RunCommandTest, ChildSeesEndOfInputAtOnce)
{
    // Without arguments cat copies its input until the end, so an input left open would make this
    // call hang.
    const CommandResult result = RunCommand("/bin/cat", {});
    EXPECT_TRUE(result.Success);
    EXPECT_EQ(result.Output, "");
}

TEST(RunCommandTest, ProgramThatCannotStartGivesAnEmptyFailure)
{
    const test::TemporaryDirectory directory;
    test::WriteFile(directory / "script", "#!/bin/sh\necho hello\n");  // not executable
    for (const std::string& program :
         {(directory / "missing").string(), (directory / "script").string(), std::string("pellora-no-such-program")}) {
        // RunCommand reports a failed start in its result, with -1 as the exit status, whereas the
        // constructor of ChildProcess throws.
        const CommandResult result = RunCommand(program, {});
        EXPECT_FALSE(result.Success) << program;
        EXPECT_EQ(result.ExitStatus, -1) << program;
        EXPECT_EQ(result.Output, "") << program;
    }
}

TEST(RunCommandTest, FindsAProgramByNameInPath)
{
    // A name without a slash is looked up in PATH; the other tests mostly give full paths.
    const CommandResult result = RunCommand("echo", {"found"});
    EXPECT_TRUE(result.Success);
    EXPECT_EQ(result.Output, "found\n");
}

TEST(RunCommandTest, ChildGetsDefaultSignalHandlingEvenWhenWeIgnoreSigpipe)
{
    // With SIGPIPE ignored, "yes" would see write errors and complain instead
    // of ending quietly when "head" stops reading.
    struct IgnoreSigpipe
    {
        // std::signal returns the previous handler, which the destructor puts back however the
        // test ends.
        IgnoreSigpipe() : Old(std::signal(SIGPIPE, SIG_IGN)) {}
        ~IgnoreSigpipe() { std::signal(SIGPIPE, Old); }
        // A copy would restore the handler a second time, and too early.
        IgnoreSigpipe(const IgnoreSigpipe&) = delete;
        IgnoreSigpipe& operator=(const IgnoreSigpipe&) = delete;
        void (*Old)(int);
    } ignore;
    // An ignored signal stays ignored across exec, so the child needs SIGPIPE set back to its
    // default before bash starts.
    const CommandResult result = RunCommand("/bin/bash", {"-c", "yes | head -c 4"});
    EXPECT_EQ(result.Output, "y\ny\n");
    EXPECT_EQ(result.ErrorOutput, "");
}

TEST(ChildProcessTest, StartFailureThrowsTheSystemMessage)
{
    const test::TemporaryDirectory directory;
    test::WriteFile(directory / "script", "#!/bin/sh\n");
    const struct
    {
        std::string Program;
        std::string Message;
    } cases[] = {
        {(directory / "missing").string(), "No such file or directory"},
        {(directory / "script").string(), "Permission denied"},
    };
    for (const auto& c : cases) {
        try {
            // The failure must come out of the constructor itself, although it is the exec of the
            // program that fails.
            ChildProcess child(c.Program, {}, ChildProcess::Streams::Inherit);
            ADD_FAILURE() << c.Program << " started";
        } catch (const Error& error) {
            EXPECT_NE(std::string(error.what()).find(c.Message), std::string::npos) << error.what();
        }
    }
}

TEST(ChildProcessTest, ExitCodeOfANormalEnd)
{
    ChildProcess child("/bin/sh", {"-c", "exit 7"}, ChildProcess::Streams::Inherit);
    EXPECT_GT(child.Pid(), 0);
    child.Wait();
    EXPECT_FALSE(child.IsRunning());
    EXPECT_EQ(child.ExitCode(), 7);
}

TEST(ChildProcessTest, IsRunningNoticesTheEnd)
{
    ChildProcess child("/bin/sleep", {"0.2"}, ChildProcess::Streams::Inherit);
    EXPECT_TRUE(child.IsRunning());
    EXPECT_FALSE(child.ExitCode().has_value());
    // IsRunning has to notice the end by itself, as nothing calls Wait. The loop gives up after
    // 1000 rounds of 10 ms, about 10 seconds.
    for (int i = 0; i < 1000 && child.IsRunning(); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_FALSE(child.IsRunning());
    EXPECT_EQ(child.ExitCode(), 0);
}

TEST(ChildProcessTest, SignalledChildHasNoExitCode)
{
    // The shell kills itself, since $$ is its own pid. A death by signal leaves the exit code
    // empty; it is not turned into 128 + 9 as shells do.
    ChildProcess child("/bin/sh", {"-c", "kill -KILL $$"}, ChildProcess::Streams::Inherit);
    child.Wait();
    EXPECT_FALSE(child.IsRunning());
    EXPECT_FALSE(child.ExitCode().has_value());
}

TEST(ChildProcessTest, TerminateEndsTheChild)
{
    ChildProcess child("/bin/sleep", {"60"}, ChildProcess::Streams::Inherit);
    const pid_t pid = child.Pid();
    child.Terminate();
    EXPECT_FALSE(child.IsRunning());
    EXPECT_FALSE(child.ExitCode().has_value());
    EXPECT_FALSE(ProcessExists(pid));  // reaped, not left as a zombie
}

TEST(ChildProcessTest, TerminateKillsAChildThatIgnoresSigterm)
{
    // An ignored SIGTERM stays ignored across exec, so the sleep that replaces bash ignores it too
    // and only SIGKILL can end it early.
    ChildProcess child("/bin/bash", {"-c", "trap '' TERM; echo ready; exec sleep 60"}, ChildProcess::Streams::Pipe);
    // Terminate only once the trap is in place.
    std::array<char, 6> ready{};
    // "ready" and its newline are the 6 bytes expected.
    ASSERT_EQ(::read(child.StandardOutput().Get(), ready.data(), ready.size()), 6);
    const auto start = std::chrono::steady_clock::now();
    child.Terminate();
    EXPECT_FALSE(child.IsRunning());
    // Well below the 60 seconds of the sleep, so the child was killed and did not just run out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_FALSE(ProcessExists(child.Pid()));
}

TEST(ChildProcessTest, DestructorEndsARunningChild)
{
    // Kept outside the block, because the check comes after the handle is gone.
    pid_t pid = -1;
    {
        const ChildProcess child("/bin/sleep", {"60"}, ChildProcess::Streams::Inherit);
        pid = child.Pid();
        ASSERT_TRUE(ProcessExists(pid));
    }
    EXPECT_FALSE(ProcessExists(pid));
}

TEST(ChildProcessTest, MoveLeavesTheSourceEmpty)
{
    ChildProcess first("/bin/sleep", {"60"}, ChildProcess::Streams::Pipe);
    const pid_t pid = first.Pid();
    ChildProcess second(std::move(first));
    // The source gives up pid and pipes; if it kept the pid, two destructors would act on the same
    // process.
    EXPECT_EQ(first.Pid(), -1);  // NOLINT(bugprone-use-after-move): checking the moved-from state
    EXPECT_FALSE(first.IsRunning());
    EXPECT_FALSE(first.StandardOutput().IsValid());
    EXPECT_EQ(second.Pid(), pid);
    EXPECT_TRUE(second.IsRunning());

    // The target already owns a child of its own, so the assignment has to let go of that one
    // before it takes over the sleep.
    ChildProcess third("/bin/true", {}, ChildProcess::Streams::Inherit);
    third = std::move(second);
    EXPECT_EQ(third.Pid(), pid);
    EXPECT_TRUE(third.IsRunning());
    third.Terminate();
    EXPECT_FALSE(ProcessExists(pid));
}

TEST(ChildProcessTest, PipesCarryInputAndOutput)
{
    ChildProcess child("/bin/cat", {}, ChildProcess::Streams::Pipe);
    const std::string text = "hello child\n";
    // The 12 bytes fit into the pipe's buffer, so writing them all before reading cannot block.
    ASSERT_EQ(::write(child.StandardInput().Get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
    // Closing our end lets cat see the end of its input and exit; otherwise the Wait below would
    // not return.
    child.StandardInput().Reset();
    std::string echoed(text.size(), '\0');
    std::size_t got = 0;
    // A read on a pipe may return fewer bytes than asked for, so the loop collects them. A count
    // of 0 or -1 means end or error and fails the test.
    while (got < text.size()) {
        const ssize_t count = ::read(child.StandardOutput().Get(), echoed.data() + got, text.size() - got);
        ASSERT_GT(count, 0);
        got += static_cast<std::size_t>(count);
    }
    EXPECT_EQ(echoed, text);
    child.Wait();
    EXPECT_EQ(child.ExitCode(), 0);
}
}  // namespace
}  // namespace pellora
