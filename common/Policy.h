#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/Constants.h"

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

// A yes/no setting that the policy may lock.
struct BooleanSetting
{
    std::string_view Key;
    // The value when neither the policy nor the user's settings give one.
    bool Default = false;
    // The value while the policy cannot say: policy.conf exists but cannot be
    // read or parsed, names the setting twice, or gives it a value that is
    // neither yes nor no.
    bool Safe = false;
    // What the safe value means to the user, as a whole sentence
    // ("Only sites on the allow lists can print."); PolicyProblem adds it.
    std::string_view SafeMeaning;
};

// The value the program uses for a setting (a SettingsStore key such as
// "ConversionTimeoutSeconds"), from the policy file "policy.conf" and the
// user's "plra.config". In the policy a setting is an element below the root
// CONFIG (for "a/b" the element b below a; element and attribute names in any
// letter case) whose attribute Value holds its value, and Locked="True" (any
// yes/no form, see ascii::ParseBoolean) forbids the user's value:
//
//   <CONFIG><AskUnknownSites Value="False" Locked="True"/></CONFIG>
//
// A locked setting gives the policy's value (empty when it has none: then the
// program's own default applies). Otherwise the user's value wins when set
// and not empty, else the policy's value. Empty when neither has one.
// The policy fails closed: when policy.conf exists but cannot be read or is
// not well-formed, every setting is locked to the program's own default (the
// safe value for yes/no settings), and so is a setting the policy names twice;
// a Locked that is neither yes nor no counts as locked. Each problem goes to
// the log once (see ReadPolicyFile). Never throws; safe to call from any
// thread.
std::string ReadSetting(std::string_view key,
                        const std::filesystem::path& policyDirectory = constants::kPolicyDirectory);

// ReadSetting as a number; the default when empty or not a whole number (blanks
// around it do not count). A policy value that is not a whole number is
// reported and gives the default where it applies.
int ReadSettingInteger(std::string_view key, int defaultValue,
                       const std::filesystem::path& policyDirectory = constants::kPolicyDirectory);

// ReadSetting as yes or no (ascii::ParseBoolean). The setting's safe value
// holds while the policy cannot say (see BooleanSetting), and where the
// policy's value is neither yes nor no (reported). A user's value that is
// neither counts as not set.
bool ReadSettingBoolean(const BooleanSetting& setting,
                        const std::filesystem::path& policyDirectory = constants::kPolicyDirectory);

// The same for a setting whose safe value is its default.
bool ReadSettingBoolean(std::string_view key, bool defaultValue,
                        const std::filesystem::path& policyDirectory = constants::kPolicyDirectory);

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
