#pragma once

#include <array>
#include <cstddef>
#include <cstdio>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "common/FileDescriptor.h"

namespace pellora::test
{
// Sends this process's standard error to a file in memory for as long as it
// lives, and reads what was written so far whenever asked, while the code
// under test goes on writing (gtest's own capture hands the text over only
// when it ends). Create, read and destroy on one thread; any thread writes.
class StderrCapture
{
public:
    StderrCapture() : m_file(::memfd_create("stderr", MFD_CLOEXEC)), m_saved(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0))
    {
        std::fflush(stderr);
        if (!m_file.IsValid() || !m_saved.IsValid() || ::dup2(m_file.Get(), STDERR_FILENO) < 0) {
            throw std::runtime_error("cannot capture standard error");
        }
    }
    ~StderrCapture()
    {
        std::fflush(stderr);
        ::dup2(m_saved.Get(), STDERR_FILENO);
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Everything written since the capture began.
    [[nodiscard]] std::string Text() const
    {
        std::string text;
        std::array<char, 4096> buffer{};
        for (;;) {
            const ssize_t got = ::pread(m_file.Get(), buffer.data(), buffer.size(), static_cast<off_t>(text.size()));
            if (got <= 0) {
                return text;
            }
            text.append(buffer.data(), static_cast<std::size_t>(got));
        }
    }

private:
    FileDescriptor m_file;
    FileDescriptor m_saved;
};

// How often the part stands in the text (in a captured log, say).
inline std::size_t CountOf(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}
}  // namespace pellora::test
