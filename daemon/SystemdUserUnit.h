#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>

namespace pellora
{
// Installs a daemon as a systemd user service of the current user: a unit
// that runs "<executable> --run" in the user's graphical session. systemctl
// enables and disables user units from their files even when no user service
// manager runs (in a container, over ssh); a running manager is reloaded.
class SystemdUserUnit
{
public:
    // name: the unit's base name ("plra_daemon" gives plra_daemon.service).
    SystemdUserUnit(std::string name, std::string description, std::filesystem::path executable,
                    std::filesystem::path systemctl = "/usr/bin/systemctl");

    // $XDG_CONFIG_HOME/systemd/user/<name>.service, or below ~/.config when
    // XDG_CONFIG_HOME is not an absolute path. Throws Error without a home.
    [[nodiscard]] std::filesystem::path UnitFile() const;
    [[nodiscard]] std::string UnitName() const { return m_name + ".service"; }

    // The unit file's text. Throws Error for an executable path that a unit
    // file cannot hold (line breaks and other control characters).
    [[nodiscard]] std::string UnitText() const;

    // Writes the unit and enables it; tells on out what was done and on err
    // what could not be done and how to finish by hand. Throws Error when the
    // unit file cannot be written.
    void Install(std::ostream& out, std::ostream& err) const;

    // Disables the unit (by removing its link when systemctl cannot) and
    // removes its file. Throws Error when the file cannot be removed.
    void Uninstall(std::ostream& out, std::ostream& err) const;

private:
    [[nodiscard]] std::filesystem::path WantsLink() const;

    std::string m_name;
    std::string m_description;
    std::filesystem::path m_executable;
    std::filesystem::path m_systemctl;
};
}  // namespace pellora
