/*
 * Turns the daemon's arguments into one command, a background flag and a list of unmatched
 * arguments, and builds the two texts that explain usage. ParseDaemonCommandLine runs each
 * argument through Matches and picks the command only after the last one, so their order does not
 * affect the choice. Nothing here prints or exits; that is left to the caller.
 */
#include "daemon/CommandLine.h"

#include "common/Ascii.h"

namespace pellora
{
namespace
{
struct Option
{
    char Letter;
    std::string_view Name;
};

constexpr Option kHelp{'h', "help"};
constexpr Option kInstall{'i', "install"};
constexpr Option kUninstall{'u', "uninstall"};
constexpr Option kRun{'r', "run"};
constexpr Option kBackground{'b', "background"};

bool Matches(std::string_view argument, const Option& option)
{
    // The letter must match exactly and stand alone: "-R" and "-rb" fail here and in the forms
    // below, so they end up in Unknown.
    if (argument.size() == 2 && argument[0] == '-' && argument[1] == option.Letter) {
        return true;
    }
    if (argument.starts_with("--")) {
        return ascii::EqualsIgnoringCase(argument.substr(2), option.Name);
    }
    if (argument.starts_with("/")) {
        return ascii::EqualsIgnoringCase(argument.substr(1), option.Name);
    }
    return false;
}
}  // namespace

DaemonCommandLine ParseDaemonCommandLine(const std::vector<std::string>& arguments)
{
    bool help = false;
    bool install = false;
    bool uninstall = false;
    bool run = false;
    DaemonCommandLine result;
    for (const std::string& argument : arguments) {
        if (Matches(argument, kHelp)) {
            help = true;
        } else if (Matches(argument, kInstall)) {
            install = true;
        } else if (Matches(argument, kUninstall)) {
            uninstall = true;
        } else if (Matches(argument, kRun)) {
            run = true;
        } else if (Matches(argument, kBackground)) {
            // Not a command: "-b" alone leaves Command at None.
            result.Background = true;
        } else {
            result.Unknown.push_back(argument);
        }
    }
    // "-r -h" sets both run and help and yields Help.
    if (help) {
        result.Command = DaemonCommand::Help;
    } else if (install) {
        result.Command = DaemonCommand::Install;
    } else if (uninstall) {
        result.Command = DaemonCommand::Uninstall;
    } else if (run) {
        result.Command = DaemonCommand::Run;
    }
    return result;
}

std::string DaemonUsageText(std::string_view programPath)
{
    std::string text = "Usage: ";
    text += programPath;
    text += " [command]\n"
            "Where command is one of the following:\n"
            "  -i --install   To install the program as a service\n"
            "  -u --uninstall To uninstall the service\n"
            "  -r --run       To run the service\n";
    return text;
}

std::string NoCommandMessage(std::string_view programPath)
{
    // No line break at the end, unlike the usage text; the caller adds it.
    std::string text = "No command given, use '";
    text += programPath;
    text += " -h' for usage.";
    return text;
}
}  // namespace pellora
