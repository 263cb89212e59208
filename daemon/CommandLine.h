#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pellora
{
enum class DaemonCommand
{
    None,
    Help,
    Install,
    Uninstall,
    Run,
};

struct DaemonCommandLine
{
    DaemonCommand Command = DaemonCommand::None;
    bool Background = false;           // detach before running
    std::vector<std::string> Unknown;  // arguments that are no option of ours
};

// Reads the arguments after the program path. A one-letter option is written
// with one hyphen ("-r"); a long name with two hyphens or a leading slash, in
// any letter case ("--run", "/RUN"). When several commands are given, help
// wins, then install, uninstall and run.
DaemonCommandLine ParseDaemonCommandLine(const std::vector<std::string>& arguments);

// The usage text, one line each, with the program path in place of "%s".
std::string DaemonUsageText(std::string_view programPath);

// "No command given, use '<program path> -h' for usage."
std::string NoCommandMessage(std::string_view programPath);
}  // namespace pellora
