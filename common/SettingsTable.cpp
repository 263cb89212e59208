/*
 * Looks up setting names in the built-in table and turns the text of a value into a typed one.
 * Unknown names and unusable values both come back as an empty optional, with no reason given.
 */
#include "common/SettingsTable.h"

#include <algorithm>
#include <cstdint>

#include "common/Ascii.h"

namespace pellora
{
std::optional<settings::KnownSetting> FindSetting(std::string_view name, bool ignoringCase)
{
    for (const settings::KnownSetting& setting : settings::kAll) {
        if (ignoringCase ? ascii::EqualsIgnoringCase(setting.Name, name) : setting.Name == name) {
            return setting;
        }
    }
    return std::nullopt;
}

std::optional<bool> ParseSettingBoolean(std::string_view text)
{
    return ascii::ParseBoolean(text);
}

std::optional<int> ParseSettingInteger(std::string_view text, const IntegerSetting& setting)
{
    std::string_view digits = ascii::Trim(text);
    if (digits.starts_with('+')) {
        digits.remove_prefix(1);
    }
    // Catches blank text and a lone "+", for which the loop below would not run and the result
    // would be 0.
    if (digits.empty()) {
        return std::nullopt;
    }
    // Anything past the int range is out of every setting's range; the
    // 64-bit sum stops growing there, so that long digit strings cannot wrap.
    constexpr std::int64_t kBeyond = std::int64_t{std::numeric_limits<int>::max()} + 1;
    std::int64_t value = 0;
    for (const char c : digits) {
        if (!ascii::IsDigit(c)) {
            return std::nullopt;
        }
        // With a 32-bit int, "99999999999" is held at 2147483648 from its tenth digit on, one
        // above the largest possible Highest, so the range check refuses it.
        value = std::min(value * 10 + (c - '0'), kBeyond);
    }
    if (value < setting.Lowest || value > setting.Highest) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

std::optional<std::string> ParseSettingText(std::string_view text)
{
    if (text.empty()) {
        return std::nullopt;
    }
    return std::string(text);
}
}  // namespace pellora
