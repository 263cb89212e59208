#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "common/FileDescriptor.h"

namespace pellora
{
class StopSignal;

// A child process started directly from an argument vector (never through a
// shell). The object owns the child: destroying it while the child still runs
// ends the child (SIGTERM, then SIGKILL; a group of its own at once with
// SIGKILL) and reaps it, so no zombie is left. Not shared between threads.
class ChildProcess
{
public:
    enum class Streams
    {
        Inherit,  // the child shares our standard streams
        Pipe,     // standard input, output and error are pipes owned by this object
    };

    enum class Group
    {
        Shared,  // the child stays in our process group
        Own,     // the child leads a process group of its own, with whatever it starts
    };

    // Starts the program. Throws Error with the system's message when it cannot
    // be started (missing file, not executable).
    ChildProcess(const std::string& executable, const std::vector<std::string>& arguments, Streams streams,
                 Group group = Group::Shared);
    ~ChildProcess();

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ChildProcess(ChildProcess&&) noexcept;
    ChildProcess& operator=(ChildProcess&&) noexcept;

    [[nodiscard]] pid_t Pid() const noexcept { return m_pid; }

    // True while the child has not ended. Reaps the child once it has.
    [[nodiscard]] bool IsRunning();

    // Waits until the child has ended.
    void Wait();

    // The exit code of a child that ended normally; empty while it runs or when
    // a signal ended it.
    [[nodiscard]] std::optional<int> ExitCode() const noexcept { return m_exitCode; }

    // Ends a running child: SIGTERM, SIGKILL if it still runs right after, then
    // waits. A child of its own group is ended as KillGroup does.
    void Terminate();

    // Ends the child's whole process group at once (SIGKILL) and reaps the
    // child. Only for Group::Own; while the child is not yet reaped, the group
    // id is still the child's, so no other process can be hit.
    void KillGroup();

    // The parent's ends of the pipes (valid only with Streams::Pipe).
    FileDescriptor& StandardInput() noexcept { return m_stdin; }
    FileDescriptor& StandardOutput() noexcept { return m_stdout; }
    FileDescriptor& StandardError() noexcept { return m_stderr; }

private:
    void Reap(int status);

    pid_t m_pid = -1;
    bool m_ownGroup = false;
    bool m_ended = false;
    std::optional<int> m_exitCode;
    FileDescriptor m_stdin;
    FileDescriptor m_stdout;
    FileDescriptor m_stderr;
};

struct CommandResult
{
    bool Success = false;     // started and ended with exit status 0
    int ExitStatus = -1;      // exit status of a normal end, else -1
    std::string Output;       // everything the child wrote to standard output
    std::string ErrorOutput;  // everything it wrote to standard error
    bool TimedOut = false;    // ended by RunCommand because it ran past the time limit
    bool Cancelled = false;   // ended because the stop was requested
};

// Runs a program with an argument vector and waits for it, reading both pipes
// so that neither can stall the child. Never throws: a program that cannot be
// started gives an unsuccessful result with empty output. Any thread.
// The child runs in a process group of its own; running past the limit or a stop
// request ends the whole group at once (SIGKILL) and reaps the child
// (TimedOut or Cancelled, no Success). The limit holds until the child has
// ended and its pipes are closed.
CommandResult RunCommand(const std::string& executable, const std::vector<std::string>& arguments,
                         std::optional<std::chrono::milliseconds> limit = std::nullopt,
                         const StopSignal* stop = nullptr);
}  // namespace pellora
