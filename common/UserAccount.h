#pragma once

#include <filesystem>
#include <string>

// Who the program runs for, and where that user's files live. When the program
// runs as root (directly, through sudo or from an installer session) these
// helpers name the real user behind it.
namespace pellora
{
// The shell's expansion of "echo " + text, trimmed of leading and trailing
// characters up to code 32. Only for texts the program builds itself.
std::string RunShellEcho(const std::string& text);

std::string GetUserHomeDir();
bool IsRunningElevated();
std::string GetRealUserName();

// Hands a file or tree to the owner (the user only, the group stays); a failure
// is silent. Links are never followed, neither the path itself (a trailing "/"
// included) nor anything inside the tree: a link is handed over as a link.
void ChangeOwner(const std::string& path, const std::string& owner, bool recursive);

// GetUserHomeDir() + "/.corvessa/plra/" (with the final "/").
std::filesystem::path GetSettingsDirectory();
}  // namespace pellora
