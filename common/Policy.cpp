#include "common/Policy.h"

#include <cerrno>
#include <charconv>
#include <exception>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <system_error>

#include "common/Error.h"
#include "common/EventLog.h"
#include "common/FileDescriptor.h"
#include "common/SettingsStore.h"
#include "common/UserAccount.h"

namespace pellora
{
namespace
{
constexpr std::string_view kPolicyLogName = "policy";

struct PolicyValue
{
    std::string Value;
    bool Locked = false;
};

// Reports a problem with a policy file in the log, the first time only for
// each path.
void ReportPolicyProblemOnce(const std::filesystem::path& file, std::string_view why)
{
    static std::mutex mutex;
    static std::set<std::string> reported;
    {
        const std::lock_guard lock(mutex);
        if (!reported.insert(file.string()).second) {
            return;
        }
    }
    LogEvent(kPolicyLogName, "ignores \"" + file.string() + "\"", why);
}

// The policy's setting "a/b" is the element b below a below the root, with
// the attributes Value and Locked: the settings file's key "a/b/Value".
PolicyValue ReadPolicyValue(std::string_view key, const std::filesystem::path& policyDirectory)
{
    const std::filesystem::path file = policyDirectory / constants::kPolicyFileName;
    const std::string bytes = ReadPolicyFile(file);
    if (bytes.empty()) {
        return {};
    }
    try {
        const SettingsStore policy = SettingsStore::FromBytes(bytes);
        const std::string element(key);
        return {policy.GetSettingString(element + "/Value"), policy.GetSettingBoolean(element + "/Locked", false)};
    } catch (const Error& error) {
        ReportPolicyProblemOnce(file, error.what());
        return {};
    }
}

std::string ReadUserValue(std::string_view key)
{
    try {
        return SettingsStore(GetSettingsDirectory() / constants::kSettingsFileName).GetSettingString(key);
    } catch (const std::exception& error) {
        // A user's file that cannot be read leaves the policy and the
        // defaults; the line tells the user why their value is not used.
        LogEvent(constants::kSettingsFileName, "could not be read", error.what());
        return {};
    }
}
}  // namespace

std::string ReadPolicyFile(const std::filesystem::path& file)
{
    // Links are followed: configuration management often places them here,
    // and only administrators can write the directory.
    const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.IsValid()) {
        if (errno != ENOENT && errno != ENOTDIR) {
            ReportPolicyProblemOnce(file, std::generic_category().message(errno));
        }
        return {};
    }
    std::string bytes;
    if (!ReadAll(fd.Get(), bytes)) {
        // Never half a list: a block list cut short would let sites through.
        ReportPolicyProblemOnce(file, std::generic_category().message(errno));
        return {};
    }
    return bytes;
}

std::string ReadSetting(std::string_view key, const std::filesystem::path& policyDirectory)
{
    const PolicyValue policy = ReadPolicyValue(key, policyDirectory);
    if (policy.Locked) {
        return policy.Value;
    }
    if (std::string user = ReadUserValue(key); !user.empty()) {
        return user;
    }
    return policy.Value;
}

int ReadSettingInteger(std::string_view key, int defaultValue, const std::filesystem::path& policyDirectory)
{
    const std::string text = ReadSetting(key, policyDirectory);
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return defaultValue;
    }
    return value;
}

bool ReadSettingBoolean(std::string_view key, bool defaultValue, const std::filesystem::path& policyDirectory)
{
    return ParseSettingBoolean(ReadSetting(key, policyDirectory), defaultValue);
}
}  // namespace pellora
