#include "common/Policy.h"

#include <cerrno>
#include <charconv>
#include <exception>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <pugixml.hpp>
#include <set>
#include <system_error>

#include "common/Ascii.h"
#include "common/EventLog.h"
#include "common/FileDescriptor.h"
#include "common/SettingsStore.h"
#include "common/UserAccount.h"

namespace pellora
{
namespace
{
constexpr std::string_view kPolicyLogName = "policy";
constexpr const char* kValueAttribute = "Value";
constexpr const char* kLockedAttribute = "Locked";

struct PolicyValue
{
    std::optional<std::string> Value;
    bool Locked = false;
};

// The policy's element for a key: "a/b" is the element b below a below the
// root. Empty when the key names no element.
pugi::xml_node FindPolicyElement(const pugi::xml_document& policy, std::string_view key)
{
    if (key.starts_with('/')) {
        key.remove_prefix(1);
    }
    pugi::xml_node node = policy.document_element();
    while (node && !key.empty()) {
        const std::size_t slash = key.find('/');
        node = node.child(std::string(key.substr(0, slash)).c_str());
        key = slash == std::string_view::npos ? std::string_view() : key.substr(slash + 1);
    }
    return node == policy.document_element() ? pugi::xml_node() : node;
}

PolicyValue ReadPolicyValue(std::string_view key, const std::filesystem::path& policyDirectory)
{
    const std::filesystem::path file = policyDirectory / constants::kPolicyFileName;
    const std::string bytes = ReadPolicyFile(file);
    if (bytes.empty()) {
        return {};
    }
    pugi::xml_document policy;
    const pugi::xml_parse_result parsed = policy.load_buffer(bytes.data(), bytes.size(), pugi::parse_default);
    if (!parsed) {
        ReportPolicyProblemOnce(file, parsed.description());
        return {};
    }
    const pugi::xml_node element = FindPolicyElement(policy, key);
    if (!element) {
        return {};
    }
    PolicyValue result;
    if (const pugi::xml_attribute value = element.attribute(kValueAttribute)) {
        result.Value = value.value();
    }
    result.Locked = ascii::EqualsIgnoringCase(element.attribute(kLockedAttribute).value(), "true");
    return result;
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
        return policy.Value.value_or("");
    }
    if (std::string user = ReadUserValue(key); !user.empty()) {
        return user;
    }
    return policy.Value.value_or("");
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
    const std::string text = ReadSetting(key, policyDirectory);
    if (ascii::EqualsIgnoringCase(text, "true")) {
        return true;
    }
    if (ascii::EqualsIgnoringCase(text, "false")) {
        return false;
    }
    return defaultValue;
}
}  // namespace pellora
