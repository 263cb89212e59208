#include "common/AtomicFile.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

#include "common/FileDescriptor.h"

namespace pellora
{
namespace
{
// The settings and the site lists tell other accounts which sites this user
// trusts: only the owner reads and writes them.
constexpr mode_t kPrivateFileMode = 0600;

std::string StepText(AtomicWriteStep step)
{
    switch (step) {
    case AtomicWriteStep::CreateTemporary:
        return "cannot create a temporary file";
    case AtomicWriteStep::SetMode:
        return "cannot set the file mode";
    case AtomicWriteStep::Write:
        break;
    case AtomicWriteStep::Replace:
        return "cannot replace the file";
    }
    return "cannot write";
}

// Removes the temporary file unless it has taken the place of the file.
class TemporaryFile
{
public:
    explicit TemporaryFile(const std::filesystem::path& file)
    {
        const std::filesystem::path name = "." + file.filename().string() + ".XXXXXX";
        std::string pattern = (file.parent_path() / name).string();
        m_fd.Reset(::mkostemp(pattern.data(), O_CLOEXEC));
        if (m_fd.IsValid()) {
            m_path = std::move(pattern);
        }
    }
    ~TemporaryFile()
    {
        if (!m_path.empty()) {
            ::unlink(m_path.c_str());
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    [[nodiscard]] bool IsValid() const noexcept { return m_fd.IsValid(); }
    [[nodiscard]] const std::filesystem::path& Path() const noexcept { return m_path; }
    [[nodiscard]] FileDescriptor& Fd() noexcept { return m_fd; }
    void Keep() noexcept { m_path.clear(); }

private:
    FileDescriptor m_fd;
    std::filesystem::path m_path;
};
}  // namespace

AtomicWriteError::AtomicWriteError(AtomicWriteStep step, const std::filesystem::path& file,
                                   std::filesystem::path temporary, int code)
    : Error("Cannot write " + file.string() + ": " + StepText(step) + ": " + std::system_category().message(code)),
      m_step(step), m_temporary(std::move(temporary)), m_code(code)
{
}

std::string AtomicWriteError::SystemMessage() const
{
    return std::system_category().message(m_code);
}

std::string AtomicWriteError::Reason() const
{
    return StepText(m_step) + ": " + SystemMessage();
}

void WriteFileAtomically(const std::filesystem::path& file, std::string_view bytes)
{
    TemporaryFile temporary(file);
    const auto fail = [&](AtomicWriteStep step) {
        const int code = errno;
        throw AtomicWriteError(step, file, temporary.Path(), code);
    };
    if (!temporary.IsValid()) {
        fail(AtomicWriteStep::CreateTemporary);
    }
    const int fd = temporary.Fd().Get();

    struct stat existing
    {
    };
    // lstat: a link in place of the file is replaced, never followed.
    if (::lstat(file.c_str(), &existing) == 0) {
        // Keep who owns the file; only root can give it away, others keep their own.
        if (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid()) {
            static_cast<void>(::fchown(fd, existing.st_uid, existing.st_gid));
        }
        // A looser old mode is tightened; a file the owner made read-only stays so.
        if (::fchmod(fd, existing.st_mode & kPrivateFileMode) != 0) {
            fail(AtomicWriteStep::SetMode);
        }
    } else if (::fchmod(fd, kPrivateFileMode) != 0) {
        fail(AtomicWriteStep::SetMode);
    }
    if (!WriteAll(fd, bytes) || ::fsync(fd) != 0 || ::close(temporary.Fd().Release()) != 0) {
        fail(AtomicWriteStep::Write);
    }
    if (::rename(temporary.Path().c_str(), file.c_str()) != 0) {
        fail(AtomicWriteStep::Replace);
    }
    temporary.Keep();

    const std::filesystem::path directory = file.has_parent_path() ? file.parent_path() : ".";
    const FileDescriptor directoryFd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directoryFd.IsValid()) {
        static_cast<void>(::fsync(directoryFd.Get()));  // makes the rename durable; best effort
    }
}
}  // namespace pellora
