/*
 * Gives fuzz targets one scratch directory per process and a way to give up root. The directory is
 * made by the first ScratchDirectory call and removed by a static object's destructor at normal
 * exit. A target that drops root must do so before that first call, since mkdtemp makes the
 * directory for its owner alone.
 */
#include "fuzz/FuzzSupport.h"

#include <filesystem>
#include <grp.h>
#include <sys/prctl.h>
#include <system_error>
#include <unistd.h>

namespace pellora::fuzz
{
namespace
{
// The user and group "nobody".
constexpr uid_t kUnprivilegedUser = 65534;
constexpr gid_t kUnprivilegedGroup = 65534;

struct Scratch
{
    Scratch()
    {
        std::error_code error;
        const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", error)
                                               ? std::filesystem::path("/dev/shm")
                                               : std::filesystem::temp_directory_path();
        std::string pattern = (base / "pellora-fuzz-XXXXXX").string();
        // mkdtemp writes the final name over the X's in this buffer, so Path is taken from it only
        // afterwards.
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        Path = pattern;
    }
    ~Scratch()
    {
        std::error_code ignored;
        std::filesystem::remove_all(Path, ignored);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    std::string Path;
};
}  // namespace

const std::string& ScratchDirectory()
{
    static const Scratch scratch;
    return scratch.Path;
}

void DropRootPrivileges()
{
    if (::geteuid() != 0) {
        return;
    }
    // The user goes last: once it is changed, the process may no longer change its groups.
    if (::setgroups(0, nullptr) != 0 || ::setgid(kUnprivilegedGroup) != 0 || ::setuid(kUnprivilegedUser) != 0) {
        std::perror("dropping root privileges");
        std::abort();
    }
    // Changing the user makes the process undumpable, and LeakSanitizer
    // then cannot inspect it at exit.
    ::prctl(PR_SET_DUMPABLE, 1);
}
}  // namespace pellora::fuzz
