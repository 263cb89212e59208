#include "tests/support/Unprivileged.h"

#include <grp.h>
#include <pwd.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace pellora::test
{
namespace
{
// Exit statuses of a child that did not get as far as the call.
constexpr int kCannotDropRoot = 124;
constexpr int kCannotEnterDirectory = 125;
}  // namespace

std::optional<int> RunAsNobody(const std::filesystem::path& directory, const std::function<int()>& call)
{
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) {
        return std::nullopt;
    }
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    const pid_t child = ::fork();
    if (child < 0) {
        throw std::runtime_error("fork failed");
    }
    if (child == 0) {
        // Root's supplementary groups go too: they could open what the test means to refuse.
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
            ::_exit(kCannotDropRoot);
        }
        if (::chdir(directory.c_str()) != 0) {
            ::_exit(kCannotEnterDirectory);
        }
        ::_exit(call());
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        throw std::runtime_error("the child running as nobody did not exit normally");
    }
    switch (WEXITSTATUS(status)) {
    case kCannotDropRoot:
        throw std::runtime_error("the child could not become the account nobody");
    case kCannotEnterDirectory:
        throw std::runtime_error("the account nobody cannot enter " + directory.string());
    default:
        return WEXITSTATUS(status);
    }
}
}  // namespace pellora::test
