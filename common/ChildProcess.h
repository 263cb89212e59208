#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "common/FileDescriptor.h"

namespace pellora
{
// A child process started directly from an argument vector (never through a
// shell). The object owns the child: destroying it while the child still runs
// ends the child (SIGTERM, then SIGKILL) and reaps it, so no zombie is left.
class ChildProcess
{
public:
    enum class Streams
    {
        Inherit,  // the child shares our standard streams
        Pipe,     // standard input, output and error are pipes owned by this object
    };

    // Starts the program. Throws Error with the system's message when it cannot
    // be started (missing file, not executable).
    ChildProcess(const std::string& executable, const std::vector<std::string>& arguments, Streams streams);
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

    // Ends a running child: SIGTERM, SIGKILL if it still runs right after, then waits.
    void Terminate();

    // The parent's ends of the pipes (valid only with Streams::Pipe).
    FileDescriptor& StandardInput() noexcept { return m_stdin; }
    FileDescriptor& StandardOutput() noexcept { return m_stdout; }
    FileDescriptor& StandardError() noexcept { return m_stderr; }

private:
    void Reap(int status);

    pid_t m_pid = -1;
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
};

// Runs a program with an argument vector and waits for it, reading both pipes
// so that neither can stall the child. Never throws: a program that cannot be
// started gives an unsuccessful result with empty output. With a time limit, a
// child still running when it has passed is ended (TimedOut, no Success).
CommandResult RunCommand(const std::string& executable, const std::vector<std::string>& arguments,
                         std::optional<std::chrono::milliseconds> limit = std::nullopt);
}  // namespace pellora
