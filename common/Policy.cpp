#include "common/Policy.h"

#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <functional>
#include <map>
#include <mutex>
#include <pugixml.hpp>
#include <set>
#include <system_error>
#include <vector>

#include "common/Ascii.h"
#include "common/EventLog.h"
#include "common/FileDescriptor.h"
#include "common/SettingsStore.h"
#include "common/SettingsTable.h"
#include "common/UnknownSettingNames.h"
#include "common/UserAccount.h"

namespace pellora
{
namespace
{
constexpr std::string_view kPolicyLogName = "policy";
constexpr std::string_view kValueName = "Value";
constexpr std::string_view kLockedName = "Locked";
constexpr std::string_view kKeepSafeValues =
    "Until an administrator fixes it, the settings it may lock keep their safe values.";
constexpr std::string_view kKeepsSafeValue = "the setting keeps its safe value.";
// Every number the integer rule reads, for telling a number out of a
// setting's range from a text that is none.
constexpr IntegerSetting kAnyWholeNumber{
    .Name = {}, .Default = 0, .Lowest = 0, .Highest = std::numeric_limits<int>::max(), .Lockable = true};

struct LogLine
{
    std::string What;
    std::string Why;
};

// The log lines written for each policy file, with the content (or the
// failure to read it) they were about. The lists and policy.conf are read at
// each connection and job: a problem is logged when the program meets it
// first and again whenever the file changes, never at each read.
class ReportedProblems
{
public:
    void Report(const std::filesystem::path& file, std::size_t content, const std::vector<LogLine>& lines)
    {
        std::vector<const LogLine*> fresh;
        {
            const std::lock_guard lock(m_mutex);
            Entry& entry = m_files[file.string()];
            if (entry.Content != content) {
                entry = {content, {}};
            }
            for (const LogLine& line : lines) {
                if (entry.Lines.insert(line.What + '\n' + line.Why).second) {
                    fresh.push_back(&line);
                }
            }
        }
        for (const LogLine* line : fresh) {
            LogEvent(kPolicyLogName, line->What, line->Why);
        }
    }

    // The file is missing or reads well: a problem that comes back is new.
    void Forget(const std::filesystem::path& file)
    {
        const std::lock_guard lock(m_mutex);
        m_files.erase(file.string());
    }

private:
    struct Entry
    {
        std::optional<std::size_t> Content;
        std::set<std::string> Lines;
    };
    std::mutex m_mutex;
    std::map<std::string, Entry> m_files;
};

ReportedProblems& Reported()
{
    static ReportedProblems reported;
    return reported;
}

std::size_t FailureContent(std::string_view why)
{
    // A line end never starts a file's bytes hashed the same way by chance
    // often enough to matter; at worst one report is skipped.
    return std::hash<std::string>{}("\n" + std::string(why));
}

struct FileBytes
{
    bool Exists = false;
    std::string Bytes;
    std::string Failure;  // why an existing file could not be read

    static FileBytes Unreadable(std::string why)
    {
        FileBytes read;
        read.Exists = true;
        read.Failure = std::move(why);
        return read;
    }
};

FileBytes ReadBytes(const std::filesystem::path& file)
{
    // Links are followed: configuration management often places them here,
    // and only administrators can write the directory.
    const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.IsValid()) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return {};
        }
        return FileBytes::Unreadable(std::generic_category().message(errno));
    }
    FileBytes read;
    read.Exists = true;
    if (!ReadAll(fd.Get(), read.Bytes)) {
        // Never half a file: a block list cut short would let sites through.
        return FileBytes::Unreadable(std::generic_category().message(errno));
    }
    return read;
}

// A value that is there but blank is no value: a locked setting without one
// keeps the program's own default.
bool IsBlank(const std::optional<std::string>& value)
{
    return !value || ascii::Trim(*value).empty();
}

std::vector<std::string_view> SplitKey(std::string_view key)
{
    if (key.starts_with('/')) {
        key.remove_prefix(1);
    }
    std::vector<std::string_view> names;
    for (;;) {
        const std::size_t slash = key.find('/');
        names.push_back(key.substr(0, slash));
        if (slash == std::string_view::npos) {
            return names;
        }
        key.remove_prefix(slash + 1);
    }
}

// Element and attribute names of the policy compare without letter case, so
// that an administrator's <askunknownsites> is not passed over.
std::vector<pugi::xml_attribute> AttributesNamed(pugi::xml_node element, std::string_view name)
{
    std::vector<pugi::xml_attribute> found;
    for (const pugi::xml_attribute attribute : element.attributes()) {
        if (ascii::EqualsIgnoringCase(attribute.name(), name)) {
            found.push_back(attribute);
        }
    }
    return found;
}

// True when the problem with `setting` (empty: the whole file) reaches `key`,
// the setting itself or one below it.
bool Reaches(std::string_view setting, std::string_view key)
{
    if (key.starts_with('/')) {
        key.remove_prefix(1);
    }
    return setting.empty() || ascii::EqualsIgnoringCase(setting, key) ||
           (key.size() > setting.size() && key[setting.size()] == '/' &&
            ascii::EqualsIgnoringCase(setting, key.substr(0, setting.size())));
}

struct Problem
{
    std::string Sentence;
    std::string Setting;  // empty: the whole file
    bool ForcesSafe = false;
};

struct PolicyValue
{
    std::optional<std::string> Value;
    bool Locked = false;
    // The policy cannot say what the setting is: its safe value, locked.
    bool Unusable = false;

    static PolicyValue CannotSay()
    {
        PolicyValue value;
        value.Locked = true;
        value.Unusable = true;
        return value;
    }
};

// policy.conf as read for one use: its settings, and what is wrong with it
// that does not depend on which setting is read.
class PolicyDocument
{
public:
    explicit PolicyDocument(const std::filesystem::path& policyDirectory)
        : m_file(policyDirectory / constants::kPolicyFileName)
    {
        Load();
    }

    [[nodiscard]] const std::vector<Problem>& Problems() const { return m_problems; }

    [[nodiscard]] PolicyValue Lookup(std::string_view key) const
    {
        if (!m_exists) {
            return {};
        }
        if (m_broken) {
            return PolicyValue::CannotSay();
        }
        pugi::xml_node element = m_xml.document_element();
        const std::vector<std::string_view> names = SplitKey(key);
        // An attribute of the root is the setting's default, as in plra.config.
        const std::vector<pugi::xml_attribute> defaults =
            names.size() == 1 ? AttributesNamed(element, names.front()) : std::vector<pugi::xml_attribute>();
        if (defaults.size() > 1) {
            return PolicyValue::CannotSay();
        }
        for (const std::string_view name : names) {
            pugi::xml_node found;
            int count = 0;
            for (const pugi::xml_node child : element.children()) {
                if (child.type() == pugi::node_element && ascii::EqualsIgnoringCase(child.name(), name)) {
                    found = child;
                    ++count;
                }
            }
            if (count == 0) {
                return defaults.empty() ? PolicyValue() : PolicyValue{.Value = defaults.front().value()};
            }
            if (count > 1 || !defaults.empty()) {
                return PolicyValue::CannotSay();
            }
            element = found;
        }
        const std::vector<pugi::xml_attribute> values = AttributesNamed(element, kValueName);
        const std::vector<pugi::xml_attribute> locks = AttributesNamed(element, kLockedName);
        if (values.size() > 1 || locks.size() > 1) {
            return PolicyValue::CannotSay();
        }
        PolicyValue value;
        if (!values.empty()) {
            value.Value = values.front().value();
        }
        if (!locks.empty()) {
            // A lock the program cannot read is kept: the administrator meant something.
            value.Locked = ParseSettingBoolean(locks.front().value()).value_or(true);
        }
        return value;
    }

    [[nodiscard]] std::optional<Problem> BooleanProblem(const BooleanSetting& setting) const
    {
        const PolicyValue value = Lookup(setting.Name);
        if (!setting.Lockable || value.Unusable || IsBlank(value.Value) || ParseSettingBoolean(*value.Value)) {
            return std::nullopt;
        }
        return BooleanProblem(setting, value);
    }

    [[nodiscard]] Problem BooleanProblem(const BooleanSetting& setting, const PolicyValue& value) const
    {
        // Unlocked, the value is only a default: the user's own value still
        // counts.
        return Problem{Says() + " gives the setting " + std::string(setting.Name) + " the value \"" + *value.Value +
                           "\", which is neither yes nor no. Until an administrator writes True or False there, " +
                           (value.Locked ? std::string(kKeepsSafeValue)
                                         : "the setting keeps its safe value unless the user sets it."),
                       std::string(setting.Name), value.Locked};
    }

    [[nodiscard]] Problem IntegerProblem(const IntegerSetting& setting, const PolicyValue& value) const
    {
        // Digits beyond the setting's range are a number all the same: say
        // which ones it takes.
        const bool number = ParseSettingInteger(*value.Value, kAnyWholeNumber).has_value();
        const std::string range =
            number ? " from " + std::to_string(setting.Lowest) + " to " + std::to_string(setting.Highest) : "";
        return {Says() + " gives the setting " + std::string(setting.Name) + " the value \"" + *value.Value +
                    "\", which is not a whole number" + range +
                    ". Until an administrator fixes it, the setting keeps the program's own default.",
                std::string(setting.Name), true};
    }

    // Logs the file's problems and the one the caller found, each once (see
    // ReportedProblems), and the names that are no settings of the policy (once
    // per process).
    void Log(const std::optional<Problem>& found = std::nullopt) const
    {
        if (!m_exists) {
            Reported().Forget(m_file);
            return;
        }
        std::vector<LogLine> lines;
        for (const Problem& problem : m_problems) {
            lines.push_back({"problem", problem.Sentence});
        }
        if (found) {
            lines.push_back({"problem", found->Sentence});
        }
        Reported().Report(m_file, m_content, lines);
        ReportUnknownSettingNames(m_file, SettingsFileKind::Policy, m_names);
    }

private:
    [[nodiscard]] std::string Says() const { return "The administrators' policy \"" + m_file.string() + "\""; }

    void Load()
    {
        FileBytes read = ReadBytes(m_file);
        m_exists = read.Exists;
        if (!m_exists) {
            return;
        }
        if (!read.Failure.empty()) {
            Break(FailureContent(read.Failure), " cannot be read: " + read.Failure + ".");
            return;
        }
        const std::size_t content = std::hash<std::string>{}(read.Bytes);
        if (ascii::Trim(read.Bytes).empty()) {
            Break(content, " is empty. An administrator should delete it or write the settings into it.");
            return;
        }
        // The same reading as the user's settings: entities and character
        // references are replaced, so "&#48;" is judged as "0".
        const pugi::xml_parse_result result =
            m_xml.load_buffer(read.Bytes.data(), read.Bytes.size(), pugi::parse_default);
        if (!result) {
            Break(content, std::string(" is not well-formed XML: ") + result.description() + " at byte " +
                               std::to_string(result.offset) + ".");
            return;
        }
        m_content = content;
        CheckSettings();
    }

    void Break(std::size_t content, const std::string& what)
    {
        m_broken = true;
        m_content = content;
        m_problems.push_back({Says() + what + " " + std::string(kKeepSafeValues), {}, true});
    }

    // Settings named twice (in any letter case), attributes given twice and
    // locks that are neither yes nor no, anywhere below the root. Walked with
    // a list of its own, so that deep nesting cannot exhaust the stack.
    void CheckSettings()
    {
        struct Pending
        {
            pugi::xml_node Element;
            std::string Name;
        };
        std::vector<Pending> pending{{m_xml.document_element(), {}}};
        while (!pending.empty()) {
            const Pending current = std::move(pending.back());
            pending.pop_back();
            std::map<std::string, std::pair<int, std::string>> children;
            const bool root = current.Name.empty();
            if (root) {
                // Root attributes are settings too, and one given both ways is
                // named twice.
                for (const pugi::xml_attribute attribute : current.Element.attributes()) {
                    auto& [count, first] = children[ascii::ToLower(attribute.name())];
                    if (count++ == 0) {
                        first = attribute.name();
                    }
                    m_names.emplace_back(attribute.name());
                }
            }
            bool container = false;
            for (const pugi::xml_node child : current.Element.children()) {
                if (child.type() != pugi::node_element) {
                    continue;
                }
                const std::string name =
                    current.Name.empty() ? std::string(child.name()) : current.Name + "/" + child.name();
                auto& [count, first] = children[ascii::ToLower(child.name())];
                if (count++ == 0) {
                    first = name;
                }
                pending.push_back({child, name});
                container = true;
            }
            for (const auto& [lower, seen] : children) {
                if (seen.first > 1) {
                    m_problems.push_back({Says() + " names the setting " + seen.second +
                                              " more than once. Until an administrator keeps only one, " +
                                              std::string(kKeepsSafeValue),
                                          seen.second, true});
                }
            }
            if (!root) {
                CheckAttributes(current.Element, current.Name);
                // An element that only holds others names no setting itself.
                if (!container || !AttributesNamed(current.Element, kValueName).empty() ||
                    !AttributesNamed(current.Element, kLockedName).empty()) {
                    m_names.push_back(current.Name);
                }
            }
        }
    }

    void CheckAttributes(pugi::xml_node element, const std::string& name)
    {
        for (const std::string_view attribute : {kValueName, kLockedName}) {
            if (AttributesNamed(element, attribute).size() > 1) {
                m_problems.push_back({Says() + " gives the setting " + name + " more than one " +
                                          std::string(attribute) + ". Until an administrator keeps only one, " +
                                          std::string(kKeepsSafeValue),
                                      name, true});
            }
        }
        const std::vector<pugi::xml_attribute> locks = AttributesNamed(element, kLockedName);
        if (locks.size() == 1 && !ParseSettingBoolean(locks.front().value())) {
            m_problems.push_back({Says() + " gives the setting " + name + " Locked=\"" + locks.front().value() +
                                      "\", which is neither yes nor no, so the setting counts as locked. An "
                                      "administrator should write True or False there.",
                                  name, false});
        }
    }

    std::filesystem::path m_file;
    bool m_exists = false;
    bool m_broken = false;
    std::size_t m_content = 0;
    pugi::xml_document m_xml;
    std::vector<Problem> m_problems;
    // The settings the file names, in the order met.
    std::vector<std::string> m_names;
};

// The user's text for the setting; names the table does not know are
// reported on the way.
std::string ReadUserValue(std::string_view name, const SettingsSources& sources)
{
    const auto valueOf = [name](const SettingsStore& store) {
        if (!store.FileName().empty()) {
            ReportUnknownSettingNames(store.FileName(), SettingsFileKind::User, store.Keys());
        }
        return store.GetSettingString(name);
    };
    if (sources.User != nullptr) {
        return valueOf(*sources.User);
    }
    try {
        return valueOf(SettingsStore(GetSettingsDirectory() / constants::kSettingsFileName));
    } catch (const std::exception& error) {
        // A user's file that cannot be read leaves the policy and the
        // defaults; the line tells the user why their value is not used.
        LogEvent(constants::kSettingsFileName, "could not be read", error.what());
        return {};
    }
}

// The one read path of every setting: `parse` is the setting's rule, and
// `complain` the problem with a policy value the rule cannot read.
template <typename Setting, typename Value, typename Parse, typename Complain>
Value Resolve(const Setting& setting, const Value& defaultValue, const Value& safeValue, Parse parse, Complain complain,
              const SettingsSources& sources)
{
    if (!setting.Lockable) {
        return parse(ReadUserValue(setting.Name, sources)).value_or(defaultValue);
    }
    const PolicyDocument policy(sources.PolicyDirectory);
    const PolicyValue value = policy.Lookup(setting.Name);
    std::optional<Value> policyValue;
    std::optional<Problem> problem;
    if (!value.Unusable && !IsBlank(value.Value)) {
        policyValue = parse(*value.Value);
        if (!policyValue) {
            problem = complain(policy, value);
        }
    }
    policy.Log(problem);
    if (value.Unusable) {
        return safeValue;
    }
    // A value the program cannot read leaves the safe one where it counts.
    const Value fallback = problem ? safeValue : defaultValue;
    if (value.Locked) {
        return policyValue.value_or(fallback);
    }
    if (std::optional<Value> user = parse(ReadUserValue(setting.Name, sources))) {
        return *user;
    }
    return policyValue.value_or(fallback);
}
}  // namespace

std::string ReadPolicyFile(const std::filesystem::path& file)
{
    const FileBytes read = ReadBytes(file);
    if (!read.Failure.empty()) {
        Reported().Report(file, FailureContent(read.Failure), {{"ignores \"" + file.string() + "\"", read.Failure}});
        return {};
    }
    Reported().Forget(file);
    return read.Bytes;
}

bool ReadSetting(const BooleanSetting& setting, const SettingsSources& sources)
{
    return Resolve(
        setting, setting.Default, setting.Safe, ParseSettingBoolean,
        [&setting](const PolicyDocument& policy, const PolicyValue& value) {
            return policy.BooleanProblem(setting, value);
        },
        sources);
}

int ReadSetting(const IntegerSetting& setting, const SettingsSources& sources)
{
    return Resolve(
        setting, setting.Default, setting.Default,
        [&setting](std::string_view text) { return ParseSettingInteger(text, setting); },
        [&setting](const PolicyDocument& policy, const PolicyValue& value) {
            return policy.IntegerProblem(setting, value);
        },
        sources);
}

std::string ReadSetting(const TextSetting& setting, const SettingsSources& sources)
{
    const std::string defaultValue(setting.Default);
    return Resolve(
        setting, defaultValue, defaultValue, ParseSettingText,
        [](const PolicyDocument&, const PolicyValue&) { return Problem{}; }, sources);
}

std::optional<std::string> PolicyProblem(const std::filesystem::path& policyDirectory,
                                         std::span<const BooleanSetting> booleans)
{
    try {
        const PolicyDocument policy(policyDirectory);
        std::vector<Problem> problems = policy.Problems();
        for (const BooleanSetting& setting : booleans) {
            if (std::optional<Problem> problem = policy.BooleanProblem(setting)) {
                problems.push_back(std::move(*problem));
            }
        }
        if (problems.empty()) {
            return std::nullopt;
        }
        std::string text;
        for (const Problem& problem : problems) {
            text += (text.empty() ? "" : " ") + problem.Sentence;
        }
        std::set<std::string_view> meanings;
        for (const BooleanSetting& setting : booleans) {
            const bool forced = std::any_of(problems.begin(), problems.end(), [&setting](const Problem& problem) {
                return problem.ForcesSafe && Reaches(problem.Setting, setting.Name);
            });
            if (forced && !setting.SafeMeaning.empty() && meanings.insert(setting.SafeMeaning).second) {
                text += " " + std::string(setting.SafeMeaning);
            }
        }
        return text;
    } catch (const std::exception& error) {
        // Out of memory at worst; the tray still says something.
        return "The administrators' policy cannot be checked: " + std::string(error.what()) + ".";
    }
}
}  // namespace pellora
