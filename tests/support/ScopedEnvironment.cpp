/*
 * Set and Unset each push the variable's present value onto m_saved before changing it, and the
 * destructor walks that list backwards to undo the changes.
 */
#include "tests/support/ScopedEnvironment.h"

#include <algorithm>
#include <cstdlib>

namespace pellora::test
{
ScopedEnvironment::~ScopedEnvironment()
{
    // Restore in reverse order so that a name set twice ends with its first value.
    std::for_each(m_saved.rbegin(), m_saved.rend(), [](const auto& saved) {
        const auto& [name, value] = saved;
        if (value) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    });
}

void ScopedEnvironment::Remember(const std::string& name)
{
    const char* old = std::getenv(name.c_str());
    // The text is copied because the setenv or unsetenv that follows may invalidate getenv's
    // pointer; nullopt marks a name that was not set, as distinct from an empty value.
    m_saved.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
}

ScopedEnvironment& ScopedEnvironment::Set(const std::string& name, const std::string& value)
{
    Remember(name);
    setenv(name.c_str(), value.c_str(), 1);
    return *this;
}

ScopedEnvironment& ScopedEnvironment::Unset(const std::string& name)
{
    Remember(name);
    unsetenv(name.c_str());
    return *this;
}
}  // namespace pellora::test
