#pragma once

#include <filesystem>
#include <span>
#include <string>

// Names in a settings file that the program does not use. A misspelt name
// changes nothing, so the one who wrote it learns of it in the log.
namespace pellora
{
enum class SettingsFileKind
{
    User,    // plra.config: names compare exactly
    Policy,  // policy.conf: names compare in any letter case
};

// Writes one line to standard error for each name the settings table does
// not know, and for each name of the policy that the policy may not set (a
// setting that is not Lockable): a whole sentence naming the file and the
// name. Each file and name once per process, however often the file is read.
// Any thread.
void ReportUnknownSettingNames(const std::filesystem::path& file, SettingsFileKind kind,
                               std::span<const std::string> names);
}  // namespace pellora
