#include "common/FileDescriptor.h"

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
}  // namespace pellora
