#include "daemon/Background.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "common/Error.h"
#include "common/FileDescriptor.h"

namespace pellora
{
void DetachIntoBackground()
{
    // Nothing buffered may be written twice, once by each process.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        throw Error(std::string("Cannot detach into the background: ") + std::strerror(errno));
    }
    if (child > 0) {
        _exit(0);
    }
    setsid();
    // Keep no directory busy (an unmountable home, for example).
    [[maybe_unused]] const int changed = chdir("/");
    FileDescriptor null(open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!null.IsValid()) {
        return;
    }
    dup2(null.Get(), STDIN_FILENO);
    for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        if (isatty(fd) != 0) {
            dup2(null.Get(), fd);
        }
    }
    if (null.Get() <= STDERR_FILENO) {
        // It took the place of a closed standard stream: keep it open there.
        [[maybe_unused]] const int kept = null.Release();
    }
}
}  // namespace pellora
