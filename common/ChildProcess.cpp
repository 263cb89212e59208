#include "common/ChildProcess.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <limits>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <utility>

#include "common/Error.h"
#include "common/StopSignal.h"

extern char** environ;

namespace pellora
{
namespace
{
std::string SystemMessage(int error)
{
    return std::system_category().message(error);
}

struct PipeEnds
{
    FileDescriptor Read;
    FileDescriptor Write;
};

// Both ends close on exec; the child gets its ends through dup2, which clears
// that flag on the copies.
PipeEnds MakePipe()
{
    std::array<int, 2> fds{};
    if (pipe2(fds.data(), O_CLOEXEC) != 0) {
        throw Error("Cannot create a pipe: " + SystemMessage(errno));
    }
    return {FileDescriptor(fds[0]), FileDescriptor(fds[1])};
}

class SpawnFileActions
{
public:
    SpawnFileActions() { posix_spawn_file_actions_init(&m_actions); }
    ~SpawnFileActions() { posix_spawn_file_actions_destroy(&m_actions); }
    SpawnFileActions(const SpawnFileActions&) = delete;
    SpawnFileActions& operator=(const SpawnFileActions&) = delete;

    void Duplicate(int from, int to)
    {
        const int result = posix_spawn_file_actions_adddup2(&m_actions, from, to);
        if (result != 0) {
            throw Error("Cannot prepare the child's streams: " + SystemMessage(result));
        }
    }
    posix_spawn_file_actions_t* Get() { return &m_actions; }

private:
    posix_spawn_file_actions_t m_actions{};
};

class SpawnAttributes
{
public:
    // The child starts with no blocked signals and default handlers, whatever
    // this process ignores or blocks (SIGPIPE, for instance). A group of its
    // own is made before the program runs, so it is there once the spawn returns.
    explicit SpawnAttributes(ChildProcess::Group group)
    {
        posix_spawnattr_init(&m_attributes);
        sigset_t none;
        sigemptyset(&none);
        sigset_t all;
        sigfillset(&all);
        posix_spawnattr_setsigmask(&m_attributes, &none);
        posix_spawnattr_setsigdefault(&m_attributes, &all);
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        if (group == ChildProcess::Group::Own) {
            posix_spawnattr_setpgroup(&m_attributes, 0);
            flags |= POSIX_SPAWN_SETPGROUP;
        }
        posix_spawnattr_setflags(&m_attributes, flags);
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&m_attributes); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    posix_spawnattr_t* Get() { return &m_attributes; }

private:
    posix_spawnattr_t m_attributes{};
};

// Waits for the child, retrying when a signal interrupts; returns waitpid's result.
pid_t WaitForChild(pid_t pid, int& status, int options)
{
    pid_t result = 0;
    do {
        result = ::waitpid(pid, &status, options);
    } while (result < 0 && errno == EINTR);
    return result;
}

// A descriptor that becomes readable when the child has ended, without
// reaping it; invalid where the kernel has none (before Linux 5.3).
FileDescriptor OpenEndHandle(pid_t pid)
{
    return FileDescriptor(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

// Whether the child has ended, leaving it unreaped.
bool HasEnded(pid_t pid)
{
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

bool ReadAvailable(FileDescriptor& fd, std::string& sink)
{
    std::array<char, 65536> buffer{};
    for (;;) {
        const ssize_t count = ::read(fd.Get(), buffer.data(), buffer.size());
        if (count > 0) {
            sink.append(buffer.data(), static_cast<std::size_t>(count));
            return true;
        }
        if (count == 0) {
            fd.Reset();
            return true;
        }
        if (errno != EINTR) {
            return false;
        }
    }
}
}  // namespace

ChildProcess::ChildProcess(const std::string& executable, const std::vector<std::string>& arguments, Streams streams,
                           Group group)
    : m_ownGroup(group == Group::Own)
{
    std::vector<std::string> argumentCopies;
    argumentCopies.reserve(arguments.size() + 1);
    argumentCopies.push_back(executable);
    argumentCopies.insert(argumentCopies.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(argumentCopies.size() + 1);
    for (std::string& argument : argumentCopies) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    SpawnFileActions actions;
    SpawnAttributes attributes(group);
    PipeEnds input;
    PipeEnds output;
    PipeEnds error;
    if (streams == Streams::Pipe) {
        input = MakePipe();
        output = MakePipe();
        error = MakePipe();
        actions.Duplicate(input.Read.Get(), STDIN_FILENO);
        actions.Duplicate(output.Write.Get(), STDOUT_FILENO);
        actions.Duplicate(error.Write.Get(), STDERR_FILENO);
    }

    // glibc reports a failed exec (missing file, not executable) through the
    // return value, so a child that cannot run never exists. A name without
    // "/" is looked up in PATH.
    pid_t pid = -1;
    const int result = posix_spawnp(&pid, executable.c_str(), actions.Get(), attributes.Get(), argv.data(), environ);
    if (result != 0) {
        throw Error("Cannot start " + executable + ": " + SystemMessage(result));
    }
    m_pid = pid;
    m_stdin = std::move(input.Write);
    m_stdout = std::move(output.Read);
    m_stderr = std::move(error.Read);
}

ChildProcess::~ChildProcess()
{
    Terminate();
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)), m_ownGroup(std::exchange(other.m_ownGroup, false)),
      m_ended(std::exchange(other.m_ended, false)), m_exitCode(std::exchange(other.m_exitCode, std::nullopt)),
      m_stdin(std::move(other.m_stdin)), m_stdout(std::move(other.m_stdout)), m_stderr(std::move(other.m_stderr))
{
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept
{
    if (this != &other) {
        Terminate();
        m_pid = std::exchange(other.m_pid, -1);
        m_ownGroup = std::exchange(other.m_ownGroup, false);
        m_ended = std::exchange(other.m_ended, false);
        m_exitCode = std::exchange(other.m_exitCode, std::nullopt);
        m_stdin = std::move(other.m_stdin);
        m_stdout = std::move(other.m_stdout);
        m_stderr = std::move(other.m_stderr);
    }
    return *this;
}

void ChildProcess::Reap(int status)
{
    m_ended = true;
    if (WIFEXITED(status)) {
        m_exitCode = WEXITSTATUS(status);
    }
}

bool ChildProcess::IsRunning()
{
    if (m_pid < 0 || m_ended) {
        return false;
    }
    int status = 0;
    const pid_t result = WaitForChild(m_pid, status, WNOHANG);
    if (result == 0) {
        return true;
    }
    if (result == m_pid) {
        Reap(status);
    } else {
        // Someone else reaped it (or it is not our child any more): it has ended
        // with an unknown status.
        m_ended = true;
    }
    return false;
}

void ChildProcess::Wait()
{
    if (m_pid < 0 || m_ended) {
        return;
    }
    int status = 0;
    if (WaitForChild(m_pid, status, 0) == m_pid) {
        Reap(status);
    } else {
        m_ended = true;
    }
}

void ChildProcess::Terminate()
{
    if (m_ownGroup) {
        KillGroup();
        return;
    }
    if (!IsRunning()) {
        return;
    }
    // The child is not reaped yet, so the handle is surely for this child.
    const FileDescriptor endHandle = OpenEndHandle(m_pid);
    ::kill(m_pid, SIGTERM);
    // Give the child a moment to end by itself before it is killed.
    constexpr auto kStopGrace = std::chrono::milliseconds(500);
    // Without a handle for the child's end, poll wakes up this often to look.
    constexpr int kLookInterval = 5;
    const auto deadline = std::chrono::steady_clock::now() + kStopGrace;
    while (IsRunning()) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            ::kill(m_pid, SIGKILL);
            break;
        }
        // poll skips an invalid handle and then only waits; an interrupted
        // poll simply looks again.
        pollfd watched{endHandle.Get(), POLLIN, 0};
        const int timeout =
            static_cast<int>(endHandle.IsValid() ? left : std::min<decltype(left)>(left, kLookInterval));
        static_cast<void>(::poll(&watched, 1, timeout));
    }
    Wait();
}

void ChildProcess::KillGroup()
{
    if (m_pid < 0 || m_ended) {
        return;
    }
    // An unreaped child, even one that has ended, keeps its group id taken.
    ::kill(m_ownGroup ? -m_pid : m_pid, SIGKILL);
    Wait();
}

CommandResult RunCommand(const std::string& executable, const std::vector<std::string>& arguments,
                         std::optional<std::chrono::milliseconds> limit, const StopSignal* stop)
{
    using Clock = std::chrono::steady_clock;
    // Without a handle for the child's end or for the stop, poll wakes up this
    // often to look for them.
    constexpr int kLookInterval = 50;
    const bool limited = limit.has_value();
    const Clock::time_point deadline = limited ? Clock::now() + *limit : Clock::time_point::max();
    CommandResult result;
    try {
        ChildProcess child(executable, arguments, ChildProcess::Streams::Pipe, ChildProcess::Group::Own);
        child.StandardInput().Reset();  // nothing is sent: the child sees end of input at once

        const FileDescriptor endHandle = OpenEndHandle(child.Pid());
        const int stopHandle = stop != nullptr ? stop->PollHandle() : -1;
        const bool mustLook = !endHandle.IsValid() || (stop != nullptr && stopHandle < 0);
        FileDescriptor& output = child.StandardOutput();
        FileDescriptor& errorOutput = child.StandardError();
        bool ended = false;
        for (;;) {
            if (stop != nullptr && stop->IsRequested()) {
                child.KillGroup();
                result.Cancelled = true;
                return result;
            }
            if (!ended && !endHandle.IsValid()) {
                ended = HasEnded(child.Pid());
            }
            // A child that closed its pipes may still run, and one that ended
            // may have left something behind that holds them: the limit holds
            // until both are over.
            if (ended && !output.IsValid() && !errorOutput.IsValid()) {
                break;
            }
            int timeout = -1;
            if (limited) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
                if (left <= 0) {
                    child.KillGroup();
                    result.TimedOut = true;
                    return result;
                }
                timeout = static_cast<int>(std::min<decltype(left)>(left, std::numeric_limits<int>::max()));
            }
            if (mustLook && (timeout < 0 || timeout > kLookInterval)) {
                timeout = kLookInterval;
            }
            // poll skips negative descriptors, so a closed pipe simply stays quiet.
            std::array<pollfd, 4> watched{{{output.Get(), POLLIN, 0},
                                           {errorOutput.Get(), POLLIN, 0},
                                           {ended ? -1 : endHandle.Get(), POLLIN, 0},
                                           {stopHandle, POLLIN, 0}}};
            if (::poll(watched.data(), watched.size(), timeout) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                child.KillGroup();  // nobody reads its pipes any more, so it could stall for ever
                return result;
            }
            if ((watched[0].revents != 0 && !ReadAvailable(output, result.Output)) ||
                (watched[1].revents != 0 && !ReadAvailable(errorOutput, result.ErrorOutput))) {
                child.KillGroup();
                return result;
            }
            ended = ended || watched[2].revents != 0;
        }
        child.Wait();
        if (child.ExitCode()) {
            result.ExitStatus = *child.ExitCode();
            result.Success = result.ExitStatus == 0;
        }
    } catch (const std::exception&) {
        result.Success = false;
    }
    return result;
}
}  // namespace pellora
