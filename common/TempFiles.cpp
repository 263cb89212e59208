#include "common/TempFiles.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "common/Constants.h"
#include "common/FileDescriptor.h"

namespace pellora
{
namespace
{
constexpr mode_t kOwnerOnly = 0600;

bool PathExists(const std::string& path)
{
    // lstat: a dangling link still occupies the name.
    struct stat info
    {
    };
    return ::lstat(path.c_str(), &info) == 0;
}

// The name with its trailing decimal number counted on by one ("tmpfile9" gives
// "tmpfile10"); empty when the name has no trailing number or the next one
// would pass the bound.
std::string NextNumberedName(std::string_view name)
{
    std::size_t digitsStart = name.size();
    while (digitsStart > 0 && name[digitsStart - 1] >= '0' && name[digitsStart - 1] <= '9') {
        --digitsStart;
    }
    const std::string_view digits = name.substr(digitsStart);
    if (digits.empty() || digits.size() > 9) {
        return {};
    }
    const long next = std::strtol(std::string(digits).c_str(), nullptr, 10) + 1;
    if (next > constants::kMaxTempNameNumber) {
        return {};
    }
    return std::string(name.substr(0, digitsStart)) + std::to_string(next);
}

}  // namespace

std::string GetTempDirectory()
{
    for (const char* name : {"TEMP", "TMP", "TMPDIR"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            std::string directory(value);
            if (directory.back() != '/') {
                directory += '/';
            }
            return directory;
        }
    }
    return std::string(constants::kDefaultTempDirectory);
}

std::string GetUniqueTempName(std::string_view prefix)
{
    const std::string stem(prefix.empty() ? constants::kDefaultTempPrefix : prefix);
    const std::string directory = GetTempDirectory();
    for (int number = 1; number <= constants::kMaxTempNameNumber; ++number) {
        std::string name = stem + std::to_string(number);
        if (!PathExists(directory + name)) {
            return name;
        }
    }
    return {};
}

std::string SaveToTempFile(std::string_view fileName, std::string_view bytes)
{
    const std::string directory = GetTempDirectory();
    std::string name(fileName);
    for (;;) {
        if (name.empty()) {
            return {};
        }
        std::string path = directory + name;
        // Exclusive creation: a link planted at the name is not followed and a
        // file someone else made meanwhile is not emptied.
        FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kOwnerOnly));
        if (!file.IsValid()) {
            if (errno != EEXIST) {
                return {};
            }
            name = NextNumberedName(name);
            continue;
        }
        const bool written = ::fchmod(file.Get(), kOwnerOnly) == 0 && WriteAll(file.Get(), bytes);
        if (!written || ::close(file.Release()) != 0) {
            ::unlink(path.c_str());
            return {};
        }
        return path;
    }
}

TemporaryPath::~TemporaryPath()
{
    Remove();
}

TemporaryPath::TemporaryPath(TemporaryPath&& other) noexcept : m_path(std::exchange(other.m_path, {}))
{
}

TemporaryPath& TemporaryPath::operator=(TemporaryPath&& other) noexcept
{
    if (this != &other) {
        Remove();
        m_path = std::exchange(other.m_path, {});
    }
    return *this;
}

void TemporaryPath::Remove() noexcept
{
    if (m_path.empty()) {
        return;
    }
    // remove_all never follows a link: a link inside goes, not its target.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
    m_path.clear();
}
}  // namespace pellora
