#pragma once

#include <filesystem>

// The settings directory (~/.corvessa/plra/) holds the site lists, the job log
// and the certificate vault: it is the owner's only from the first start on.
namespace pellora
{
enum class MissingParents
{
    Leave,  // the watchdog: a home without ~/.corvessa stays as it is
    Make,   // the tray program's start and the certificate vault
};

// Makes the directory with mode 0700 (the umask may only narrow it), and with
// MissingParents::Make every missing directory above it, each 0700 too. An
// existing directory that is looser is tightened to 0700; a link in its place
// is left as it is, its target too. Run elevated, the directories made here
// are handed to the real user (GetRealUserName). Failures are not reported:
// they show when a file in the directory is written. Any thread.
void MakeSettingsDirectory(const std::filesystem::path& directory, MissingParents parents);
}  // namespace pellora
