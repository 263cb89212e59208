/*
 * Builds the directories, points the environment into them and writes settings files there on
 * request.
 */
#include "tests/daemon/WatchdogTestHome.h"

namespace pellora::test
{
WatchdogTestHome::WatchdogTestHome() : m_program(m_directory / "bin")
{
    std::filesystem::create_directories(Home());
    std::filesystem::create_directories(Scratch());
    m_environment.Set("HOME", Home().string())
        .Unset("XDG_CONFIG_HOME")
        // systemctl --user must not reach a user manager of the machine.
        .Set("XDG_RUNTIME_DIR", Scratch().string())
        .Set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (Scratch() / "no-bus").string());
}

std::filesystem::path WatchdogTestHome::SettingsFile() const
{
    return Home() / ".corvessa" / "plra" / "plra.config";
}

void WatchdogTestHome::WriteSettings(std::string_view text) const
{
    // The temporary file lies beside the final one because rename replaces a file atomically only
    // within one file system.
    const std::filesystem::path next = SettingsFile().string() + ".next";
    WriteFile(next, text);
    std::filesystem::rename(next, SettingsFile());
}

void WatchdogTestHome::SetAutoRestart(std::string_view value) const
{
    // The value goes in unescaped, so callers must pass text that is valid inside a double-quoted
    // XML attribute.
    WriteSettings("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<CONFIG AutoRestart=\"" + std::string(value) + "\"/>\n");
}
}  // namespace pellora::test
