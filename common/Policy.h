#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/Constants.h"
#include "common/SettingsStore.h"
#include "common/SettingsTable.h"

// The administrators' policy in the policy directory (/etc/pellora/ unless a
// caller names another): files the program reads afresh at each use and never
// writes.
namespace pellora
{
// The file's bytes. A missing file reads as empty: no policy. A file that
// exists but cannot be read also reads as empty, and is reported in the log
// once for each problem (again when the problem changes, or comes back after
// the file was readable), so that an administrator learns of it without the
// log filling up. Never throws; safe to call from any thread.
std::string ReadPolicyFile(const std::filesystem::path& file);

// Where ReadSetting finds a setting's values.
struct SettingsSources
{
    std::filesystem::path PolicyDirectory{constants::kPolicyDirectory};
    // The user's settings as the caller holds them (not owned; read on the
    // calling thread). nullptr: plra.config in GetSettingsDirectory(), read
    // afresh; a file that cannot be read is logged and gives no user values.
    const SettingsStore* User = nullptr;
};

// The value the program uses for a setting of the table (common/SettingsTable.h),
// from the policy file "policy.conf" and the user's "plra.config". The
// policy gives a setting in either of two forms, in any letter case:
//
//   <CONFIG AskUnknownSites="False"/>
//   <CONFIG><AskUnknownSites Value="False" Locked="True"/></CONFIG>
//
// An attribute of the root is a default the user may change, as is an
// element's Value; Locked="True" (any yes/no form, see ParseSettingBoolean)
// on the element forbids the user's value. For "a/b" the element b below a
// holds it (nested names have the element form only).
//
// The value is, in this order: the policy's locked value; the user's value;
// the policy's unlocked value; the table's default. A value counts when the
// setting's rule reads it (ParseSettingBoolean, ParseSettingInteger,
// ParseSettingText); a locked setting without a value (or a blank one) keeps
// the table's default.
// The policy fails closed: when policy.conf exists but cannot be read or is
// not well-formed, every setting it may lock is locked to its safe value
// (the default for integers and texts), and so is a setting the policy names
// twice (in either form); a Locked that is neither yes nor no counts as
// locked. A policy value the setting's rule cannot read is reported and,
// unless the user's value counts, gives the safe value. Each problem goes to
// the log once (see ReadPolicyFile); a name either file gives that the table
// does not know, once per process. A setting that is not Lockable reads the
// user's value or the default, and no policy. Never throws; any thread.
bool ReadSetting(const BooleanSetting& setting, const SettingsSources& sources = {});
int ReadSetting(const IntegerSetting& setting, const SettingsSources& sources = {});
std::string ReadSetting(const TextSetting& setting, const SettingsSources& sources = {});

// What is wrong with policy.conf in the policy directory, in whole sentences
// for the user: the file exists but cannot be read or is not well-formed, a
// setting is named twice, a Locked is neither yes nor no, or one of the given
// yes/no settings has a value that is neither; followed by what the safe
// values mean (BooleanSetting::SafeMeaning) of those it forces. Nothing when
// the file is missing or reads well. Reads the file afresh and logs nothing;
// never throws.
std::optional<std::string> PolicyProblem(const std::filesystem::path& policyDirectory = constants::kPolicyDirectory,
                                         std::span<const BooleanSetting> booleans = {});
}  // namespace pellora
