#pragma once

#include <mutex>
#include <string>
#include <utility>

namespace pellora
{
// The printer the print dialog opens on: the one the user chose last, or the
// last printer a default or file job printed on. Any thread.
class LastPrinter
{
public:
    void Set(std::string name)
    {
        std::lock_guard lock(m_mutex);
        m_name = std::move(name);
    }

    // Empty until one was set.
    [[nodiscard]] std::string Get() const
    {
        std::lock_guard lock(m_mutex);
        return m_name;
    }

private:
    mutable std::mutex m_mutex;
    std::string m_name;
};
}  // namespace pellora
