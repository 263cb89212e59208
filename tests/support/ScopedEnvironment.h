#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pellora::test
{
// Sets or clears environment variables for the lifetime of the object and puts
// the old values back afterwards.
class ScopedEnvironment
{
public:
    ScopedEnvironment() = default;
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    ScopedEnvironment& Set(const std::string& name, const std::string& value);
    ScopedEnvironment& Unset(const std::string& name);

private:
    void Remember(const std::string& name);
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};
}  // namespace pellora::test
