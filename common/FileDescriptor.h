#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace pellora
{
// Owns one POSIX file descriptor and closes it when it goes.
class FileDescriptor
{
public:
    FileDescriptor() noexcept = default;
    explicit FileDescriptor(int fd) noexcept : m_fd(fd) {}
    ~FileDescriptor() { Reset(); }

    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept
    {
        if (this != &other) {
            Reset(std::exchange(other.m_fd, -1));
        }
        return *this;
    }

    [[nodiscard]] int Get() const noexcept { return m_fd; }
    [[nodiscard]] bool IsValid() const noexcept { return m_fd >= 0; }
    [[nodiscard]] int Release() noexcept { return std::exchange(m_fd, -1); }
    void Reset(int fd = -1) noexcept;

private:
    int m_fd = -1;
};

// Writes every byte, going on after short writes and interruptions. False
// (with errno set) when the descriptor refuses.
bool WriteAll(int fd, std::string_view bytes);

// Reads to the end into bytes (appended), going on after interruptions. False
// (with errno set) when a read fails; what was read stays in bytes.
bool ReadAll(int fd, std::string& bytes);
}  // namespace pellora
