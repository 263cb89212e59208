#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "tests/daemon/FakeDesktopProgram.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TemporaryDirectory.h"

namespace pellora::test
{
// A throw-away account for the watchdog: HOME points into a fresh directory
// (the shell's "~" follows it), the systemd user manager is out of reach, and
// a fake desktop program waits to be started.
class WatchdogTestHome
{
public:
    WatchdogTestHome();

    [[nodiscard]] std::filesystem::path Home() const { return m_directory / "home"; }
    [[nodiscard]] std::filesystem::path SettingsFile() const;
    [[nodiscard]] std::filesystem::path Scratch() const { return m_directory / "scratch"; }
    [[nodiscard]] FakeDesktopProgram& Program() noexcept { return m_program; }

    // Replaces the settings file in one step, so that a reader never sees half of it.
    void WriteSettings(std::string_view text) const;
    // A well-formed settings file whose AutoRestart attribute holds the text.
    void SetAutoRestart(std::string_view value) const;

private:
    TemporaryDirectory m_directory;
    ScopedEnvironment m_environment;
    FakeDesktopProgram m_program;
};
}  // namespace pellora::test
