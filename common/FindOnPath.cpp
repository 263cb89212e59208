/*
 * Tries the PATH entries from left to right and stops at the first whose file passes the test;
 * nothing is cached, so each call looks at the disk again.
 */
#include "common/FindOnPath.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace pellora
{
namespace
{
constexpr std::string_view kSystemPath = "/usr/bin:/bin";

bool IsExecutableFile(const std::string& path)
{
    struct stat status
    {
    };
    // The regular-file test matters because access() with X_OK also succeeds on a directory that
    // may be searched.
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(path.c_str(), X_OK) == 0;
}
}  // namespace

std::optional<std::string> FindOnPath(std::string_view program)
{
    const char* set = std::getenv("PATH");
    std::string_view directories = set != nullptr ? std::string_view(set) : kSystemPath;
    while (!directories.empty()) {
        const std::size_t colon = directories.find(':');
        const std::string_view directory = directories.substr(0, colon);
        // The last entry has no colon, and npos + 1 would wrap to 0 and leave the loop on that
        // entry forever.
        directories.remove_prefix(colon == std::string_view::npos ? directories.size() : colon + 1);
        if (directory.empty()) {
            continue;
        }
        std::string candidate(directory);
        candidate += '/';
        candidate += program;
        if (IsExecutableFile(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}
}  // namespace pellora
