/*
 * Builds a shell script that stands in for the watched program and talks to it through two files
 * beside it. The control file tells the next start what to do, and each start appends a line to
 * the starts file. Tests change the first and read back the second, and signals are sent to the
 * process ids recorded there.
 */
#include "tests/daemon/FakeDesktopProgram.h"

#include <csignal>
#include <filesystem>
#include <sstream>

#include "tests/support/TemporaryDirectory.h"
#include "tests/support/WaitUntil.h"

namespace pellora::test
{
namespace
{
// Long enough for any test, short enough that a stray copy goes by itself.
constexpr int kSleepSeconds = 120;
}  // namespace

FakeDesktopProgram::FakeDesktopProgram(const std::filesystem::path& directory)
    : m_program(directory / "plra"), m_control(directory / "plra.control"), m_starts(directory / "plra.starts")
{
    std::ostringstream script;
    // The start is recorded before the behaviour is looked up, so a run that exits at once is
    // counted too. "exec sleep" replaces the shell but keeps its process id, so the recorded id
    // stays valid. With "exit 200" the prefix is cut off and the script exits with 200; a missing
    // control file means sleeping.
    script << "#!/bin/sh\n"
           << "blocked=$(sed -n 's/^SigBlk:[[:space:]]*//p' /proc/$$/status)\n"
           << "echo \"$$ $PPID $blocked\" >> '" << m_starts.string() << "'\n"
           << "behaviour=$(cat '" << m_control.string() << "' 2>/dev/null)\n"
           << "case \"$behaviour\" in\n"
           << "  exit*) exit \"${behaviour#exit }\" ;;\n"
           << "  *) exec sleep " << kSleepSeconds << " ;;\n"
           << "esac\n";
    WriteFile(m_program, script.str());
    // Sets mode 0755, since the script could not be executed without the execute bits.
    std::filesystem::permissions(m_program, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                                std::filesystem::perms::group_exec |
                                                std::filesystem::perms::others_read |
                                                std::filesystem::perms::others_exec);
    SleepWhenStarted();
}

FakeDesktopProgram::~FakeDesktopProgram()
{
    for (const Start& start : Starts()) {
        // The id may have passed to another process by now, so only one whose command name is
        // still "sleep" is killed.
        if (IsProcessAlive(start.Pid) && ReadFile("/proc/" + std::to_string(start.Pid) + "/comm") == "sleep\n") {
            kill(start.Pid, SIGKILL);
        }
    }
}

void FakeDesktopProgram::SleepWhenStarted()
{
    // Replaced in one step, so a starting script never reads half a file.
    WriteFile(m_control.string() + ".new", "sleep\n");
    std::filesystem::rename(m_control.string() + ".new", m_control);
}

void FakeDesktopProgram::ExitWhenStarted(int status)
{
    WriteFile(m_control.string() + ".new", "exit " + std::to_string(status) + "\n");
    std::filesystem::rename(m_control.string() + ".new", m_control);
}

std::vector<FakeDesktopProgram::Start> FakeDesktopProgram::Starts() const
{
    std::vector<Start> starts;
    std::istringstream lines(ReadFile(m_starts));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        Start start;
        // A line without all three fields is skipped.
        if (fields >> start.Pid >> start.ParentPid >> start.BlockedSignals) {
            starts.push_back(start);
        }
    }
    return starts;
}

bool FakeDesktopProgram::WaitForStarts(std::size_t count, std::chrono::milliseconds timeout) const
{
    return WaitUntil([&] { return Starts().size() >= count; }, timeout);
}

void FakeDesktopProgram::KillLatest(int signal) const
{
    const std::vector<Start> starts = Starts();
    if (!starts.empty()) {
        // The script appends, so the last line is the latest start.
        kill(starts.back().Pid, signal);
    }
}

bool IsProcessAlive(pid_t pid)
{
    // The command name may itself contain a parenthesis, so the last one is searched for. In "12
    // (sleep) S" it is at index 9 and the state at 11.
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    // The state follows the command name in parentheses.
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}
}  // namespace pellora::test
