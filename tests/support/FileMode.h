#pragma once

#include <filesystem>
#include <sys/stat.h>

namespace pellora::test
{
// The permission bits of the file, folder or link itself (not followed);
// 0 when it cannot be read.
inline unsigned ModeOf(const std::filesystem::path& path)
{
    struct stat info
    {
    };
    if (::lstat(path.c_str(), &info) != 0) {
        return 0;
    }
    return info.st_mode & 07777U;
}
}  // namespace pellora::test
