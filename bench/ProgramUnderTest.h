#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "common/ChildProcess.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TemporaryDirectory.h"

namespace pellora::bench
{
// The tray program itself, started as the user starts it, in a throw-away home
// directory (so its settings, site lists and vault are the benchmark's) and
// without a display unless given one.
class ProgramUnderTest
{
public:
    // Prints through the scheduler at that socket; empty: no scheduler, so
    // only network printers print.
    ProgramUnderTest(std::string executable, const std::string& scheduler);

    // The home directory's settings directory, where the site lists live.
    [[nodiscard]] std::filesystem::path SettingsDirectory() const;

    // From the next start on, the program shows its windows on that X display
    // (":N") instead of writing its messages to standard error.
    void ShowOn(const std::string& display);

    // Starts the program and returns how long it took until its port took a
    // connection (the listening state). Throws when the program ended or the
    // limit passed first.
    std::chrono::duration<double, std::milli> Start(std::chrono::seconds limit);
    void Stop();

    [[nodiscard]] pid_t Pid() const;

private:
    std::string m_executable;
    test::TemporaryDirectory m_home;
    test::ScopedEnvironment m_environment;
    std::unique_ptr<ChildProcess> m_process;
};
}  // namespace pellora::bench
