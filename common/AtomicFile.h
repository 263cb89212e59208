#pragma once

#include <filesystem>
#include <string_view>

#include "common/Error.h"

namespace pellora
{
// The step at which replacing a file failed.
enum class AtomicWriteStep
{
    CreateTemporary,  // no temporary file could be made beside the file
    SetMode,          // the temporary file could not get the file's mode
    Write,            // the bytes could not be written and flushed
    Replace,          // the temporary file could not be renamed over the file
};

// Why a file could not be replaced, so that each caller can word the message
// for its own file. what() is "Cannot write <file>: " followed by Reason().
class AtomicWriteError : public Error
{
public:
    AtomicWriteError(AtomicWriteStep step, const std::filesystem::path& file, std::filesystem::path temporary,
                     int code);

    [[nodiscard]] AtomicWriteStep Step() const noexcept { return m_step; }
    // The temporary file that was written (empty when none could be made); it
    // is gone by the time the error is seen.
    [[nodiscard]] const std::filesystem::path& Temporary() const noexcept { return m_temporary; }
    // The errno value of the failed call.
    [[nodiscard]] int Code() const noexcept { return m_code; }
    // The system's text for Code().
    [[nodiscard]] std::string SystemMessage() const;
    // The step in words and the system's text, as in "cannot create a
    // temporary file: Read-only file system".
    [[nodiscard]] std::string Reason() const;

private:
    AtomicWriteStep m_step;
    std::filesystem::path m_temporary;
    int m_code;
};

// Replaces the file's content in one step: the bytes go into a hidden
// temporary file beside it (".<name>.XXXXXX"), are flushed to the disk, and
// that file is renamed over the file. A reader at the same moment sees the old
// or the new content whole, never a part; after a failure the old file is as it
// was and the temporary file is removed. The new file is private: it keeps the
// owner's bits of the file it replaces (0600 at most, nothing for group and
// others) and, as far as this process may give it away, its owner and group; a
// file that did not exist yet gets mode 0600. A link in the file's place is
// replaced, not followed. Throws AtomicWriteError.
void WriteFileAtomically(const std::filesystem::path& file, std::string_view bytes);
}  // namespace pellora
