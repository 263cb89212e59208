// The built plra_daemon program as a user and a service manager meet it.
#include <array>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/ChildProcess.h"
#include "common/FileDescriptor.h"
#include "tests/daemon/WatchdogTestHome.h"
#include "tests/support/WaitUntil.h"

extern char** environ;

namespace pellora
{
namespace
{
using namespace std::chrono_literals;
using test::WaitUntil;

// Used both as the file to start and as the name expected back in the messages, so the two must be
// spelled alike.
const std::string kDaemon = PLRA_DAEMON_PATH;

// The wording is written out here and again in CommandLineTest, so a change to the usage text has
// to be made in both tests.
std::string Usage()
{
    return "Usage: " + kDaemon +
           " [command]\n"
           "Where command is one of the following:\n"
           "  -i --install   To install the program as a service\n"
           "  -u --uninstall To uninstall the service\n"
           "  -r --run       To run the service\n";
}

struct Outcome
{
    // Stays -1 when the terminal, the pipe or the start fails, and is also -1 when a signal ended
    // the program, so it cannot be mistaken for a real exit status.
    int ExitStatus = -1;
    std::string Output;
};

// Runs the program with a terminal as standard input and a pipe as standard
// output, as someone typing the command would.
Outcome RunAtTerminal(const std::vector<std::string>& arguments)
{
    // O_NOCTTY keeps the test process from taking this as its controlling terminal. The master
    // stays open until the function returns, because closing it would hang up the terminal the
    // program has as standard input.
    FileDescriptor master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master.IsValid() || grantpt(master.Get()) != 0 || unlockpt(master.Get()) != 0) {
        return {};
    }
    FileDescriptor terminal(open(ptsname(master.Get()), O_RDWR | O_NOCTTY | O_CLOEXEC));
    std::array<int, 2> pipeEnds{};
    if (!terminal.IsValid() || pipe2(pipeEnds.data(), O_CLOEXEC) != 0) {
        return {};
    }
    // From here on the wrappers own both pipe ends, so the early return after a failed start
    // closes them too.
    FileDescriptor readEnd(pipeEnds[0]);
    FileDescriptor writeEnd(pipeEnds[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The descriptors duplicated onto 0 and 1 lose the close-on-exec flag and reach the program,
    // while the originals close at exec. Standard error is not redirected.
    posix_spawn_file_actions_adddup2(&actions, terminal.Get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.Get(), STDOUT_FILENO);
    // argv needs writable character pointers, so the strings are copied, and the copies must not
    // change or move once their pointers are taken below.
    std::vector<std::string> copies{kDaemon};
    copies.insert(copies.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(copies.size() + 1);
    for (std::string& copy : copies) {
        argv.push_back(copy.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, kDaemon.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must go before the read loop: while any writer is open, read would
    // wait forever instead of reporting the end of the output.
    writeEnd.Reset();
    if (spawned != 0) {
        return {};
    }
    Outcome outcome;
    std::array<char, 4096> buffer{};
    // Reads to the end of the output before waiting for the program, since a program blocked on a
    // full pipe would never exit.
    for (ssize_t count = 0; (count = read(readEnd.Get(), buffer.data(), buffer.size())) > 0;) {
        outcome.Output.append(buffer.data(), static_cast<std::size_t>(count));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    outcome.ExitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

// Counts the entries of /proc/<pid>/task, of which Linux keeps one per thread. A process that is
// gone gives 0 rather than an exception, so this can be polled.
std::size_t ThreadCount(pid_t pid)
{
    std::error_code error;
    std::size_t count = 0;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/task", error), end;
         !error && it != end; it.increment(error)) {
        ++count;
    }
    return count;
}

// How often the main thread has gone to sleep and been woken since it began.
std::string MainThreadWakeUps(pid_t pid)
{
    // The main thread's id equals the process id, hence the same number twice in the path.
    const std::string status =
        test::ReadFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/status");
    // The nonvoluntary line contains the same words but comes later in the file, so the first
    // match is the right one. The whole line is returned as text, since callers only compare two
    // readings.
    const auto at = status.find("voluntary_ctxt_switches:");
    return at == std::string::npos ? std::string() : status.substr(at, status.find('\n', at) - at);
}

bool WaitForExit(ChildProcess& child, std::chrono::milliseconds timeout)
{
    return WaitUntil([&] { return !child.IsRunning(); }, timeout);
}

TEST(DaemonProgramTest, HelpPrintsTheUsageText)
{
    for (const char* option : {"-h", "--help", "/help", "/HELP", "--Help"}) {
        SCOPED_TRACE(option);
        const CommandResult result = RunCommand(kDaemon, {option});
        EXPECT_EQ(result.ExitStatus, 0);
        EXPECT_EQ(result.Output, Usage());
    }
}

TEST(DaemonProgramTest, WithoutACommandItPrintsTheUsageAtATerminalAndFailsElsewhere)
{
    // Standard output is a pipe in both halves of this test. What differs is standard input, a
    // terminal here and a pipe below.
    const Outcome atTerminal = RunAtTerminal({});
    EXPECT_EQ(atTerminal.ExitStatus, 0);
    EXPECT_EQ(atTerminal.Output, Usage());

    // Pipes everywhere, as under a service manager.
    const CommandResult withoutConsole = RunCommand(kDaemon, {});
    EXPECT_EQ(withoutConsole.ExitStatus, 1);
    EXPECT_EQ(withoutConsole.Output, "");
    EXPECT_EQ(withoutConsole.ErrorOutput, "No command given, use '" + kDaemon + " -h' for usage.\n");
}

TEST(DaemonProgramTest, AnUnknownArgumentIsRefused)
{
    // The valid --run must not start the daemon when another argument is unknown, and the error
    // has to name the one refused.
    const CommandResult result = RunCommand(kDaemon, {"--run", "--verbose"});
    EXPECT_EQ(result.ExitStatus, 1);
    EXPECT_NE(result.ErrorOutput.find("--verbose"), std::string::npos) << result.ErrorOutput;
}

class DaemonSignalTest : public ::testing::TestWithParam<int>
{
};

TEST_P(DaemonSignalTest, EndsTheRunningDaemonWhichSleepsMeanwhile)
{
    // AutoRestart false: the daemon runs without starting anything.
    const test::WatchdogTestHome home;
    home.SetAutoRestart("False");
    ChildProcess daemon(kDaemon, {"--run"}, ChildProcess::Streams::Inherit);
    // Two threads: the restart loop runs, so the signals are already redirected.
    ASSERT_TRUE(WaitUntil([&] { return ThreadCount(daemon.Pid()) == 2; }, 5s));

    std::this_thread::sleep_for(500ms);  // for the main thread to finish starting up
    // The second reading is 1.5 seconds later, so a main thread that woke once a second to look
    // for work would show a changed count.
    const std::string wakeUps = MainThreadWakeUps(daemon.Pid());
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(MainThreadWakeUps(daemon.Pid()), wakeUps) << "the main thread must sleep until an event comes";

    // The default action of each of these signals is to kill the process, so exit code 0 shows
    // that the daemon caught it and ended in order.
    kill(daemon.Pid(), GetParam());
    ASSERT_TRUE(WaitForExit(daemon, 5s));
    EXPECT_EQ(daemon.ExitCode(), 0);
}

// sigabbrev_np gives names such as "TERM" for SIGTERM, which suit test names because those may not
// contain punctuation.
INSTANTIATE_TEST_SUITE_P(ShutdownSignals, DaemonSignalTest, ::testing::Values(SIGTERM, SIGINT, SIGQUIT),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

TEST(DaemonProgramTest, ErrorLinesReachStandardOutputAtOnce)
{
    const test::WatchdogTestHome home;
    // An opening tag that is never closed cannot be parsed, which makes the running daemon print
    // an error line.
    home.WriteSettings("<CONFIG");
    ChildProcess daemon(kDaemon, {"--run"}, ChildProcess::Streams::Pipe);

    std::string output;
    const bool gotLine = WaitUntil(
        [&] {
            // A poll without waiting comes before read, so read never blocks and WaitUntil can
            // keep to its time limit. The line may arrive in pieces, so they are collected in
            // output. C output to a pipe is normally held in a buffer, so the line shows up while
            // the daemon lives only if it is flushed.
            pollfd event{daemon.StandardOutput().Get(), POLLIN, 0};
            std::array<char, 1024> buffer{};
            if (poll(&event, 1, 0) > 0) {
                const ssize_t count = read(event.fd, buffer.data(), buffer.size());
                output.append(buffer.data(), count > 0 ? static_cast<std::size_t>(count) : 0);
            }
            return output.find('\n') != std::string::npos;
        },
        5s);
    ASSERT_TRUE(gotLine) << output;
    EXPECT_TRUE(output.starts_with("ERROR: ")) << output;

    // The error must not have ended the daemon: it still has to react to the signal and exit with
    // 0.
    kill(daemon.Pid(), SIGTERM);
    ASSERT_TRUE(WaitForExit(daemon, 5s));
    EXPECT_EQ(daemon.ExitCode(), 0);
}

TEST(DaemonProgramTest, InstallsAndUninstallsItselfAsAUserService)
{
    const test::WatchdogTestHome home;
    const std::filesystem::path unit = home.Home() / ".config/systemd/user/plra_daemon.service";

    const CommandResult install = RunCommand(kDaemon, {"--install"});
    EXPECT_EQ(install.ExitStatus, 0) << install.ErrorOutput;
    const std::string text = test::ReadFile(unit);
    // The unit must hold the absolute path with symbolic links resolved, whatever form kDaemon
    // has.
    EXPECT_NE(text.find("ExecStart=" + std::filesystem::canonical(kDaemon).string() + " --run\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("Description=PLRA Daemon\n"), std::string::npos) << text;
    EXPECT_NE(install.Output.find(unit.string()), std::string::npos) << install.Output;

    // Relies on the unit file written by the install step above.
    const CommandResult uninstall = RunCommand(kDaemon, {"-u"});
    EXPECT_EQ(uninstall.ExitStatus, 0) << uninstall.ErrorOutput;
    EXPECT_FALSE(std::filesystem::exists(unit));
    EXPECT_NE(uninstall.Output.find("Removed " + unit.string()), std::string::npos) << uninstall.Output;
}
}  // namespace
}  // namespace pellora
