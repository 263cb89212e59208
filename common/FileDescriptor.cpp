#include "common/FileDescriptor.h"

#include <cerrno>
#include <unistd.h>

namespace pellora
{
void FileDescriptor::Reset(int fd) noexcept
{
    if (m_fd >= 0 && m_fd != fd) {
        // The descriptor is gone after close() even when it reports EINTR, so
        // a retry could close someone else's descriptor.
        ::close(m_fd);
    }
    m_fd = fd;
}

bool WriteAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool ReadAll(int fd, std::string& bytes)
{
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return count == 0;
        }
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
}
}  // namespace pellora
