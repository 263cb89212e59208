#pragma once

#include <string>

namespace pellora
{
// A new directory "TMP" + five digits + ".tmp" in the temporary directory,
// with the lowest number not yet taken, readable by the owner only. It is
// created exclusively (an entry that appears under the name is never reused)
// and removed with everything in it when the object goes. Throws
// pellora::Error when no such directory can be made.
class WorkingDirectory
{
public:
    WorkingDirectory();
    ~WorkingDirectory();
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

    // Without a trailing "/".
    [[nodiscard]] const std::string& Path() const noexcept { return m_path; }

private:
    std::string m_path;
};
}  // namespace pellora
