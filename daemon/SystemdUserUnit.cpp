/*
 * Writes, enables and removes a systemd unit file in the user's own configuration directory.
 * Install builds the text, writes the file, then has systemctl enable it and reload the manager; a
 * systemctl failure is reported on a stream, while a file failure throws. Uninstall goes the other
 * way: it disables the unit, deletes the file and reloads last. UnitFile and WantsLink derive
 * their paths anew on each call, so both operations depend on the environment giving the same
 * directory.
 */
#include "daemon/SystemdUserUnit.h"

#include <cstdlib>
#include <fstream>
#include <ostream>
#include <string_view>
#include <system_error>
#include <unistd.h>
#include <utility>

#include "common/Ascii.h"
#include "common/ChildProcess.h"
#include "common/Error.h"
#include "common/UserAccount.h"

namespace pellora
{
namespace
{
// The desktop program is a tray application: it needs the user's graphical
// session, so the watchdog starts and stops with that session rather than with
// every login (an ssh login reaches default.target but has no display).
constexpr std::string_view kSystemdTarget = "graphical-session.target";

// Rejects an empty or relative result, so that the unit path never depends on the current
// directory. UnitFile calls this only when XDG_CONFIG_HOME gives no absolute path.
std::filesystem::path HomeDirectory()
{
    const std::string home = GetOwnHomeDir();
    if (!home.starts_with('/')) {
        throw Error("Cannot find your home directory: HOME is not set");
    }
    return home;
}

// systemd reads "%x" as a specifier and "$X" as a variable in ExecStart; a
// word with blanks, quotes or backslashes must be quoted with C escapes.
std::string EscapeForUnit(std::string_view text, bool mayQuote)
{
    std::string escaped;
    bool quote = false;
    for (const char c : text) {
        // Compared as unsigned, because bytes of UTF-8 text can be negative as plain char and
        // would then count as control characters.
        const auto code = static_cast<unsigned char>(c);
        // A line break would end the directive and let the rest of the text be read as a new line
        // of the unit.
        if (code < 32 || code == 127) {
            throw Error("A service unit cannot hold the text \"" + std::string(text) +
                        "\": it contains control characters");
        }
        switch (c) {
        case '%':
            escaped += "%%";
            break;
        case '$':
            escaped += "$$";
            break;
        case '\\':
        case '"':
        case '\'':
            escaped += '\\';
            escaped += c;
            quote = true;
            break;
        case ' ':
        case ';':
            escaped += c;
            quote = true;
            break;
        default:
            escaped += c;
        }
    }
    // With quoting allowed, /opt/a b%c becomes "/opt/a b%%c": the blank asks for the quotes and
    // the percent sign is doubled. UnitText allows quotes for the executable but not for the
    // description.
    if (quote && mayQuote) {
        return '"' + escaped + '"';
    }
    return escaped;
}

// The first line systemctl wrote to standard error, else its exit status.
std::string Reason(const CommandResult& result)
{
    // Trimmed first, so leading blank lines do not yield an empty reason.
    const std::string_view text = ascii::Trim(result.ErrorOutput);
    if (!text.empty()) {
        return std::string(text.substr(0, text.find_first_of("\r\n")));
    }
    return "exit status " + std::to_string(result.ExitStatus);
}
}  // namespace

SystemdUserUnit::SystemdUserUnit(std::string name, std::string description, std::filesystem::path executable,
                                 std::filesystem::path systemctl)
    : m_name(std::move(name)), m_description(std::move(description)), m_executable(std::move(executable)),
      m_systemctl(std::move(systemctl))
{
}

std::filesystem::path SystemdUserUnit::UnitFile() const
{
    // The same directory that systemd's user manager and systemctl --user use.
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    // An unset, empty or relative variable falls back to the home directory. For the name
    // plra_daemon and the home /home/u the result is
    // /home/u/.config/systemd/user/plra_daemon.service.
    const std::filesystem::path config =
        configHome != nullptr && configHome[0] == '/' ? std::filesystem::path(configHome) : HomeDirectory() / ".config";
    return config / "systemd" / "user" / UnitName();
}

// The link that enabling creates for the WantedBy line of UnitText; both take the target from
// kSystemdTarget and must keep agreeing.
std::filesystem::path SystemdUserUnit::WantsLink() const
{
    return UnitFile().parent_path() / (std::string(kSystemdTarget) + ".wants") / UnitName();
}

std::string SystemdUserUnit::UnitText() const
{
    if (!m_executable.is_absolute()) {
        throw Error("The service needs the program's absolute path, not \"" + m_executable.string() + "\"");
    }
    const std::string target(kSystemdTarget);
    std::string text;
    text += "# Written by \"" + m_name + " --install\"; \"" + m_name + " --uninstall\" removes it.\n";
    text += "[Unit]\n";
    text += "Description=" + EscapeForUnit(m_description, false) + "\n";
    // The watched desktop program needs the graphical session: start after it
    // is up and stop together with it.
    text += "PartOf=" + target + "\n";
    text += "After=" + target + "\n";
    text += "\n[Service]\n";
    text += "Type=simple\n";
    text += "ExecStart=" + EscapeForUnit(m_executable.string(), true) + " --run\n";
    // A run that ends with exit status 0 stays ended; a failing status or a crash makes systemd
    // start it again.
    text += "Restart=on-failure\n";
    text += "\n[Install]\n";
    text += "WantedBy=" + target + "\n";
    return text;
}

void SystemdUserUnit::Install(std::ostream& out, std::ostream& err) const
{
    // Built before anything touches the disk, so an executable path that is refused leaves no
    // directory or file behind.
    const std::string text = UnitText();
    const std::filesystem::path file = UnitFile();
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    if (error) {
        throw Error("Cannot create the directory " + file.parent_path().string() + ": " + error.message());
    }
    {
        std::ofstream stream(file, std::ios::binary | std::ios::trunc);
        stream << text;
        // Closed before the check, because a full disk may show only when the buffered text is
        // flushed.
        stream.close();
        if (!stream) {
            throw Error("Cannot write the service unit " + file.string());
        }
    }
    out << "Wrote the systemd user unit " << file.string() << ".\n";

    const std::string how = "systemctl --user enable " + UnitName();
    if (access(m_systemctl.c_str(), X_OK) != 0) {
        err << "Could not enable " << UnitName() << ": systemd is not installed (" << m_systemctl.string()
            << " is missing). On a system with systemd, enable it with: " << how << "\n";
        return;
    }
    // Works on the unit files alone, so also when no user manager runs now.
    const CommandResult enable = RunCommand(m_systemctl.string(), {"--user", "enable", UnitName()});
    // The unit file stays in place after a failed enable, so the printed command is enough to
    // finish the installation.
    if (!enable.Success) {
        err << "Could not enable " << UnitName() << ": " << Reason(enable) << ". Enable it with: " << how << "\n";
        return;
    }
    out << "Enabled " << UnitName() << ": it starts with your graphical session.\n";
    const CommandResult reload = RunCommand(m_systemctl.string(), {"--user", "daemon-reload"});
    if (reload.Success) {
        out << "Your systemd user manager has loaded it; to start it now: systemctl --user start " << UnitName()
            << "\n";
    } else {
        out << "No systemd user manager is reachable now (" << Reason(reload)
            << "); the service starts with the next graphical session that runs one.\n";
    }
}

void SystemdUserUnit::Uninstall(std::ostream& out, std::ostream& err) const
{
    const std::filesystem::path file = UnitFile();
    const std::filesystem::path link = WantsLink();
    std::error_code error;
    // symlink_status does not follow links, so a link whose target is gone still counts as
    // present. With the error code argument, a missing path gives false instead of throwing.
    const bool hasFile = std::filesystem::exists(std::filesystem::symlink_status(file, error));
    const bool hasLink = std::filesystem::is_symlink(std::filesystem::symlink_status(link, error));
    if (!hasFile && !hasLink) {
        out << UnitName() << " is not installed (" << file.string() << " does not exist).\n";
        return;
    }

    bool disabled = false;
    bool reachable = false;
    // Runs while the unit file still exists, as systemctl reads its Install section to find the
    // links to remove. With only a stale link left, systemctl is skipped and the link is deleted
    // below.
    if (access(m_systemctl.c_str(), X_OK) == 0 && hasFile) {
        const CommandResult disable = RunCommand(m_systemctl.string(), {"--user", "disable", UnitName()});
        disabled = disable.Success;
        if (!disabled) {
            err << "systemctl could not disable " << UnitName() << ": " << Reason(disable) << "\n";
        }
    }
    if (disabled) {
        out << "Disabled " << UnitName() << ".\n";
    } else if (hasLink) {
        // What disabling does for a user unit: remove the link that makes the
        // graphical session want it.
        if (!std::filesystem::remove(link, error) && error) {
            throw Error("Cannot remove " + link.string() + ": " + error.message());
        }
        out << "Disabled " << UnitName() << " by removing " << link.string() << ".\n";
    }
    if (hasFile) {
        if (!std::filesystem::remove(file, error) && error) {
            throw Error("Cannot remove " + file.string() + ": " + error.message());
        }
        out << "Removed " << file.string() << ".\n";
    }
    // Reloaded after the deletion, so that a running manager forgets the file. Success also shows
    // that a manager answers, which is when the stop hint is useful.
    if (access(m_systemctl.c_str(), X_OK) == 0) {
        reachable = RunCommand(m_systemctl.string(), {"--user", "daemon-reload"}).Success;
    }
    if (reachable) {
        out << "A watchdog that runs now goes on until your session ends; to stop it now: systemctl --user stop "
            << UnitName() << "\n";
    }
}
}  // namespace pellora
