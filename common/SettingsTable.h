#pragma once

#include <limits>
#include <optional>
#include <string>
#include <string_view>

// Every setting the program knows, each named once: the user's plra.config
// and the administrators' policy.conf use these names, and the program names
// a setting only through the identifiers below (a test checks that the quoted
// names appear nowhere else). ReadSetting (common/Policy.h) reads them.
namespace pellora
{
// A yes/no setting. Its values read as ParseSettingBoolean reads them.
struct BooleanSetting
{
    std::string_view Name;
    // The value when neither the policy nor the user's settings give one.
    bool Default = false;
    // False: the user's own choice, which the policy neither sets nor locks.
    bool Lockable = true;
    // The value while the policy cannot say: policy.conf exists but cannot be
    // read or parsed, names the setting twice, or gives it a value that is
    // neither yes nor no.
    bool Safe = false;
    // What the safe value means to the user, as a whole sentence
    // ("Only sites on the allow lists can print."); PolicyProblem adds it.
    std::string_view SafeMeaning;
};

// A whole number from Lowest to Highest, read by ParseSettingInteger. The
// policy cannot say an integer setting any safer: its safe value is the
// default.
struct IntegerSetting
{
    std::string_view Name;
    int Default = 0;
    int Lowest = 0;
    int Highest = std::numeric_limits<int>::max();
    bool Lockable = true;
};

// A text the caller reads further (a list of ports); an empty text is no
// value.
struct TextSetting
{
    std::string_view Name;
    std::string_view Default;
    bool Lockable = true;
};

namespace settings
{
// Whether the watchdog starts the tray program again; the tray menu's
// AutoStart item writes it. Each user decides it alone.
inline constexpr BooleanSetting kAutoRestart{
    .Name = "AutoRestart", .Default = true, .Lockable = false, .Safe = true, .SafeMeaning = {}};

// Whether a site on no list may ask the user; False (for kiosks) refuses such
// a site without a question, and so does a policy that cannot say.
inline constexpr BooleanSetting kAskUnknownSites{.Name = "AskUnknownSites",
                                                 .Default = true,
                                                 .Lockable = true,
                                                 .Safe = false,
                                                 .SafeMeaning = "Only sites on the allow lists can print."};

// How long converting one office document may take.
inline constexpr IntegerSetting kConversionTimeoutSeconds{.Name = "ConversionTimeoutSeconds",
                                                          .Default = 120,
                                                          .Lowest = 1,
                                                          .Highest = std::numeric_limits<int>::max(),
                                                          .Lockable = true};

// What the messages of all pages together may hold, in MiB.
inline constexpr IntegerSetting kMessageMemoryLimitMiB{.Name = "MessageMemoryLimitMiB",
                                                       .Default = 1024,
                                                       .Lowest = 1,
                                                       .Highest = std::numeric_limits<int>::max(),
                                                       .Lockable = true};

// Printer ports beside the default ones, as "9100-9109,6101".
inline constexpr TextSetting kNetworkPrinterPorts{.Name = "NetworkPrinterPorts", .Default = "", .Lockable = true};

// Each setting's name and whether the policy may set it.
struct KnownSetting
{
    std::string_view Name;
    bool Lockable = true;
};
inline constexpr KnownSetting kAll[] = {
    {kAutoRestart.Name, kAutoRestart.Lockable},
    {kAskUnknownSites.Name, kAskUnknownSites.Lockable},
    {kConversionTimeoutSeconds.Name, kConversionTimeoutSeconds.Lockable},
    {kMessageMemoryLimitMiB.Name, kMessageMemoryLimitMiB.Lockable},
    {kNetworkPrinterPorts.Name, kNetworkPrinterPorts.Lockable},
};
}  // namespace settings

// The table's entry of that name; the policy compares names in any letter
// case, the user's file exactly. Nothing for a name the table does not know.
[[nodiscard]] std::optional<settings::KnownSetting> FindSetting(std::string_view name, bool ignoringCase);

// The one reading of yes/no values, the user's and the administrators' alike:
// True, Yes, 1, False, No, 0 in any letter case, blanks around them trimmed.
// Nothing for any other text.
[[nodiscard]] std::optional<bool> ParseSettingBoolean(std::string_view text);

// The one reading of whole numbers: decimal digits with an optional '+'
// before them and spaces, tabs and line ends around them, from the setting's
// Lowest to its Highest. Nothing for any other text (a '-' included: no
// setting takes a negative number).
[[nodiscard]] std::optional<int> ParseSettingInteger(std::string_view text, const IntegerSetting& setting);

// The one reading of texts: the text itself, nothing when it is empty.
[[nodiscard]] std::optional<std::string> ParseSettingText(std::string_view text);
}  // namespace pellora
