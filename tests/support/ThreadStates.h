#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace pellora::test
{
// True when some thread of this process sleeps in the system call with this
// number (SYS_accept4, say). A thread that only is about to make the call, or
// is running inside it, does not count, so a test can wait until a thread of
// the code under test has really reached its blocking call instead of
// guessing how long that takes. Needs a few descriptors of its own.
inline bool AThreadWaitsInSystemCall(long number)
{
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        // "running" while on a processor, else the call's number and its
        // arguments.
        std::ifstream syscall(task.path() / "syscall");
        std::string first;
        if (syscall >> first && first == std::to_string(number)) {
            return true;
        }
    }
    return false;
}
}  // namespace pellora::test
