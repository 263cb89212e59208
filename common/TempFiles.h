#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace pellora
{
// TEMP, TMP or TMPDIR (the first that is set), else "/tmp/"; always ends in "/".
std::string GetTempDirectory();

// prefix (or "tmpfile") + the smallest number from 1 for which nothing exists
// in the temporary directory. The name only, without the directory.
std::string GetUniqueTempName(std::string_view prefix);

// Creates the file in the temporary directory, readable by the owner only, and
// writes the bytes. The file is created exclusively: a link or file that
// appeared at the name is never followed or truncated; the next number of the
// name is taken instead. Returns the full path, or empty text on failure.
std::string SaveToTempFile(std::string_view fileName, std::string_view bytes);

// A temporary file or directory that is removed, with all it holds, when the
// object goes: a job's files never outlive the job, and their numbers are
// free again for the next one. An empty path removes nothing.
class TemporaryPath
{
public:
    TemporaryPath() = default;
    explicit TemporaryPath(std::string path) : m_path(std::move(path)) {}
    ~TemporaryPath();
    TemporaryPath(TemporaryPath&& other) noexcept;
    TemporaryPath& operator=(TemporaryPath&& other) noexcept;
    TemporaryPath(const TemporaryPath&) = delete;
    TemporaryPath& operator=(const TemporaryPath&) = delete;

    [[nodiscard]] const std::string& Path() const noexcept { return m_path; }

private:
    void Remove() noexcept;

    std::string m_path;
};

}  // namespace pellora
