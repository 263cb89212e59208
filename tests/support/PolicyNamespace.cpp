#include "tests/support/PolicyNamespace.h"

#include <sched.h>
#include <stdexcept>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/TemporaryDirectory.h"

namespace pellora::test
{
namespace
{
constexpr const char* kPolicyMountPoint = "/etc/pellora";
// Exit statuses of a child that did not get as far as the call.
constexpr int kCallThrew = 120;
constexpr int kCannotUnshare = 121;
constexpr int kCannotOverlay = 122;
constexpr int kCannotBind = 123;

// In the child: /etc gets a writable overlay whose changes live in a tmpfs of
// this namespace, so /etc/pellora can be made without touching the machine's.
bool MakeMountPoint(const std::filesystem::path& scratch)
{
    struct stat info
    {
    };
    if (::stat(kPolicyMountPoint, &info) == 0) {
        return true;
    }
    if (::mount("tmpfs", scratch.c_str(), "tmpfs", 0, "mode=0700") != 0) {
        return false;
    }
    const std::string upper = (scratch / "upper").string();
    const std::string work = (scratch / "work").string();
    if (::mkdir(upper.c_str(), 0755) != 0 || ::mkdir(work.c_str(), 0700) != 0) {
        return false;
    }
    const std::string options = "lowerdir=/etc,upperdir=" + upper + ",workdir=" + work;
    return ::mount("overlay", "/etc", "overlay", 0, options.c_str()) == 0 && ::mkdir(kPolicyMountPoint, 0755) == 0;
}
}  // namespace

std::optional<int> RunWithSystemPolicy(const std::filesystem::path& policy, const std::function<int()>& call)
{
    if (::geteuid() != 0) {
        return std::nullopt;
    }
    const TemporaryDirectory scratch;
    const pid_t child = ::fork();
    if (child < 0) {
        throw std::runtime_error("fork failed");
    }
    if (child == 0) {
        // Private propagation, so that no mount of the child reaches the machine.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            ::_exit(kCannotUnshare);
        }
        if (!MakeMountPoint(scratch.Path())) {
            ::_exit(kCannotOverlay);
        }
        if (::mount(policy.c_str(), kPolicyMountPoint, nullptr, MS_BIND, nullptr) != 0) {
            ::_exit(kCannotBind);
        }
        int result = kCallThrew;
        try {
            result = call();
        } catch (...) {
            // Reported by the parent; the child must never unwind into the test.
        }
        ::_exit(result);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        throw std::runtime_error("the child in the private mount namespace did not exit normally");
    }
    switch (WEXITSTATUS(status)) {
    case kCallThrew:
        throw std::runtime_error("the call in the private mount namespace threw");
    case kCannotUnshare:
        throw std::runtime_error("the child could not make a private mount namespace");
    case kCannotOverlay:
        throw std::runtime_error("the child could not make /etc/pellora in its namespace");
    case kCannotBind:
        throw std::runtime_error("the child could not lay " + policy.string() + " over /etc/pellora");
    default:
        return WEXITSTATUS(status);
    }
}
}  // namespace pellora::test
