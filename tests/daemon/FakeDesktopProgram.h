#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace pellora::test
{
// A stand-in for the desktop program: a shell script that records each start
// (its process id, its parent's and its blocked signals) and then either
// sleeps or exits with the status its control file names.
class FakeDesktopProgram
{
public:
    struct Start
    {
        pid_t Pid = 0;
        pid_t ParentPid = 0;
        std::string BlockedSignals;  // hexadecimal mask from /proc
    };

    // Writes the script as directory/plra; it sleeps until told otherwise.
    explicit FakeDesktopProgram(const std::filesystem::path& directory);
    // Kills every recorded start that still sleeps, so that no test leaves
    // a stray program behind.
    ~FakeDesktopProgram();
    FakeDesktopProgram(const FakeDesktopProgram&) = delete;
    FakeDesktopProgram& operator=(const FakeDesktopProgram&) = delete;

    [[nodiscard]] const std::filesystem::path& Program() const noexcept { return m_program; }

    // What the next starts do: sleep, or exit at once with the status.
    void SleepWhenStarted();
    void ExitWhenStarted(int status);

    [[nodiscard]] std::vector<Start> Starts() const;
    // Waits until at least count starts are recorded; false on time-out.
    bool WaitForStarts(std::size_t count, std::chrono::milliseconds timeout) const;
    // Kills the most recent start with the signal.
    void KillLatest(int signal) const;

private:
    std::filesystem::path m_program;
    std::filesystem::path m_control;
    std::filesystem::path m_starts;
};

// True while the process exists and has not ended (a zombie counts as ended).
bool IsProcessAlive(pid_t pid);
}  // namespace pellora::test
