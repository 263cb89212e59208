#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace pellora::test
{
// Where a test makes a directory that another account must enter: /tmp
// itself, because TMPDIR may name a directory private to the user (Debian's
// libpam-tmpdir sets /tmp/user/<uid>, mode 0700).
inline const std::filesystem::path kTemporaryDirectoryForAll = "/tmp";

// A fresh directory below the system's temporary directory (or below
// `parent`), removed with everything in it when the object goes.
class TemporaryDirectory
{
public:
    explicit TemporaryDirectory(const std::filesystem::path& parent = std::filesystem::temp_directory_path());
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    [[nodiscard]] const std::filesystem::path& Path() const noexcept { return m_path; }
    [[nodiscard]] std::filesystem::path operator/(const std::filesystem::path& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

// Writes a whole file, creating its parent directories.
void WriteFile(const std::filesystem::path& file, std::string_view bytes);
// Reads a whole file; empty text when it cannot be read.
std::string ReadFile(const std::filesystem::path& file);
// Everything below the directory, as paths relative to it, sorted.
std::vector<std::string> NamesBelow(const std::filesystem::path& directory);
}  // namespace pellora::test
