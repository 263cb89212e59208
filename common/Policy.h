#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/Constants.h"

// The administrators' policy in the policy directory (/etc/pellora/ unless a
// caller names another): files the program reads afresh at each use and never
// writes.
namespace pellora
{
// The file's bytes. A missing file reads as empty: no policy. A file that
// exists but cannot be read also reads as empty, and is reported once per path
// in the log, so that an administrator learns of it without the log filling
// up. Never throws; safe to call from any thread.
std::string ReadPolicyFile(const std::filesystem::path& file);

// The value the program uses for a setting (a SettingsStore key such as
// "ConversionTimeoutSeconds"), from the policy file "policy.conf" and the
// user's "plra.config". In the policy a setting is an element below the root
// CONFIG (for "a/b" the element b below a) whose attribute Value holds its
// value, and Locked="True" forbids the user's value:
//
//   <CONFIG><AskUnknownSites Value="False" Locked="True"/></CONFIG>
//
// A locked setting gives the policy's value (empty when it has none: then the
// program's own default applies). Otherwise the user's value wins when set
// and not empty, else the policy's value. Empty when neither has one. Never
// throws: a file that cannot be read counts as empty.
std::string ReadSetting(std::string_view key,
                        const std::filesystem::path& policyDirectory = constants::kPolicyDirectory);

// ReadSetting as a number; the default when empty or not a whole number.
int ReadSettingInteger(std::string_view key, int defaultValue,
                       const std::filesystem::path& policyDirectory = constants::kPolicyDirectory);

// ReadSetting as "True" or "False" in any letter case; anything else gives the
// default.
bool ReadSettingBoolean(std::string_view key, bool defaultValue,
                        const std::filesystem::path& policyDirectory = constants::kPolicyDirectory);
}  // namespace pellora
