/*
 * Answers whether a given option occurs anywhere in the arguments. The verb functions pass fixed
 * names to HasOption, which stops at the first argument that NamesOption matches; values are never
 * returned.
 */
#include "desktop/app/CommandLine.h"

#include <algorithm>

#include "common/Constants.h"

namespace pellora
{
namespace
{
constexpr std::string_view kVersionShort = "v";
constexpr std::string_view kVersionLong = "version";
constexpr std::string_view kReinstallCertificates = "reinstall-certificates";

bool NamesOption(std::string_view argument, std::string_view name)
{
    if (argument.size() <= 1 || argument.front() != '-') {
        return false;
    }
    argument.remove_prefix(1);
    if (!argument.empty() && argument.front() == '-') {
        argument.remove_prefix(1);
        // Only the double dash form drops a value: "--version=1" names version, while "-v=1" stays
        // "v=1" and does not match v. One or two dashes work with either name, so "-version" and
        // "--v" match too.
        argument = argument.substr(0, argument.find('='));
    }
    return argument == name;
}
}  // namespace

bool HasOption(const std::vector<std::string>& arguments, std::string_view name)
{
    return std::any_of(arguments.begin(), arguments.end(),
                       [name](const std::string& argument) { return NamesOption(argument, name); });
}

bool HasVersionVerb(const std::vector<std::string>& arguments)
{
    return HasOption(arguments, kVersionShort) || HasOption(arguments, kVersionLong);
}

bool HasReinstallCertificatesVerb(const std::vector<std::string>& arguments)
{
    return HasOption(arguments, kReinstallCertificates);
}

bool HasWaitForInstanceOption(const std::vector<std::string>& arguments)
{
    return HasOption(arguments, constants::kWaitForInstanceOption);
}
}  // namespace pellora
