#pragma once

#include <string>
#include <utility>
#include <vector>

namespace pellora
{
// One daemon the program offers: its service name, the name shown to users,
// and the class name the application creates the daemon object from.
struct DaemonDefinition
{
    std::string Name;
    std::string DisplayName;
    std::string DaemonClassName;
};

// Lists the daemons of the program; a program derives from it and adds its
// definitions in its constructor.
class DaemonMapper
{
public:
    DaemonMapper() = default;
    virtual ~DaemonMapper() = default;
    DaemonMapper(const DaemonMapper&) = delete;
    DaemonMapper& operator=(const DaemonMapper&) = delete;

    [[nodiscard]] const std::vector<DaemonDefinition>& Definitions() const noexcept { return m_definitions; }

protected:
    void AddDefinition(DaemonDefinition definition) { m_definitions.push_back(std::move(definition)); }

private:
    std::vector<DaemonDefinition> m_definitions;
};
}  // namespace pellora
