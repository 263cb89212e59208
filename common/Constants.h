#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "common/Version.h"

// The values that the tray program and the watchdog share: where the settings
// live and the exit status of Quit. The settings themselves are in
// common/SettingsTable.h.
namespace pellora::constants
{
using namespace std::chrono_literals;

inline constexpr std::string_view kProgramVersion = PELLORA_VERSION_TEXT;
inline constexpr std::string_view kUnknownVersion = "0.0.0.0";

// Settings directory below the real user's home, and what it holds.
inline constexpr std::string_view kSettingsSubdirectory = "/.corvessa/plra/";
inline constexpr std::string_view kSettingsFileName = "plra.config";

// The administrators' policy for every user of the machine, which the program
// only reads: the system site lists and the settings file below.
inline constexpr std::string_view kPolicyDirectory = "/etc/pellora/";
inline constexpr std::string_view kPolicyFileName = "policy.conf";

// Temporary files.
inline constexpr std::string_view kDefaultTempDirectory = "/tmp/";
inline constexpr std::string_view kDefaultTempPrefix = "tmpfile";
// Upper bound on the numbers tried for one temporary name; only reached when
// someone fills the temporary directory on purpose.
inline constexpr int kMaxTempNameNumber = 1'000'000;

// The option the watchdog starts the desktop program with: while another
// program of the user runs (one the user started), it waits for that one to
// end instead of opening its window and ending at once, which would have the
// watchdog start it again and again.
inline constexpr std::string_view kWaitForInstanceOption = "wait-for-instance";

// Exit status of the desktop program after the user chose Quit; the watchdog
// stops restarting it when it sees this.
inline constexpr int kQuitExitStatus = 200;
}  // namespace pellora::constants
