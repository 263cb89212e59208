#pragma once

#include <filesystem>
#include <string>

// Who the program runs for, and where that user's files live. When the program
// runs as root (directly, through sudo or from an installer session) these
// helpers name the real user behind it.
namespace pellora
{
// Read from the environment and the user database, never through a shell: a
// value is taken as it is (trimmed of blanks and control characters at its
// ends), so no name or path is ever split, globbed or run. Any thread.

// The home of the account the process runs as, as the shell's "~" gives it:
// HOME when set and not empty, else the user database's entry of the
// effective user. Empty when neither names one.
std::string GetOwnHomeDir();

// The home of the user the program works for: HOME, or for root that of the
// real user behind it (SUDO_USER) when the user database knows one, else
// root's own (GetOwnHomeDir). Kept while USER, HOME, SUDO_USER and
// INSTALL_PKG_SESSION_ID stay the same.
std::string GetUserHomeDir();
// USER is root (in any letter case), or an installer session runs.
bool IsRunningElevated();
// The user behind root (SUDO_USER, empty when none); otherwise USER.
std::string GetRealUserName();

// Hands a file or tree to the owner (the user only, the group stays); a failure
// is silent. Links are never followed, neither the path itself (a trailing "/"
// included) nor anything inside the tree: a link is handed over as a link.
void ChangeOwner(const std::string& path, const std::string& owner, bool recursive);

// GetUserHomeDir() + "/.corvessa/plra/" (with the final "/").
std::filesystem::path GetSettingsDirectory();
}  // namespace pellora
