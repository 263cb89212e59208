/*
 * Puts names from a settings file that have no effect there into the event log. Fault words the
 * reason, IsFirstReport remembers across calls what was already reported, and a name that passes
 * both becomes one sentence for LogEvent.
 */
#include "common/UnknownSettingNames.h"

#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "common/EventLog.h"
#include "common/SettingsTable.h"

namespace pellora
{
namespace
{
// Why the name does no good, or nothing when it is a setting the file may give.
std::optional<std::string_view> Fault(SettingsFileKind kind, std::string_view name)
{
    const std::optional<settings::KnownSetting> known = FindSetting(name, kind == SettingsFileKind::Policy);
    if (!known) {
        return "which Pellora does not know, so it is ignored.";
    }
    // Lockable matters for the policy alone; in a user's file the same name gives no fault.
    if (kind == SettingsFileKind::Policy && !known->Lockable) {
        return "which each user sets for themselves, so the policy's value is ignored.";
    }
    return std::nullopt;
}

bool IsFirstReport(const std::filesystem::path& file, std::string_view name)
{
    static std::mutex mutex;
    static std::set<std::pair<std::string, std::string>> reported;
    // Held over lookup and insertion, so of two threads with the same pair just one gets true.
    const std::lock_guard lock(mutex);
    return reported.emplace(file.string(), std::string(name)).second;
}
}  // namespace

void ReportUnknownSettingNames(const std::filesystem::path& file, SettingsFileKind kind,
                               std::span<const std::string> names)
{
    const bool policy = kind == SettingsFileKind::Policy;
    for (const std::string& name : names) {
        const std::optional<std::string_view> fault = Fault(kind, name);
        // Fault is tested first, so a name without a fault takes no entry in the set.
        if (!fault || !IsFirstReport(file, name)) {
            continue;
        }
        std::string sentence = policy ? "The administrators' policy \"" : "The settings file \"";
        sentence += file.string();
        sentence += "\" names the setting ";
        sentence += name;
        sentence += ", ";
        sentence += *fault;
        LogEvent(policy ? "policy" : "settings", "problem", sentence);
    }
}
}  // namespace pellora
