#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/TempFiles.h"
#include "desktop/jobs/ClientJob.h"
#include "desktop/unpacking/UnpackingValues.h"

namespace pellora
{
// How much file groups may unpack to: a small archive can hold a great deal
// (a "zip bomb"), so what is actually written counts, not what the archive
// says of its entries. One budget serves all the groups of a message, so that
// a message of many archives cannot multiply the limits.
class UnpackBudget
{
public:
    explicit UnpackBudget(std::uint64_t maxBytes = unpacking::kMaxUnpackedBytes,
                          std::uint64_t maxEntries = unpacking::kMaxUnpackedEntries)
        : m_maxBytes(maxBytes), m_maxEntries(maxEntries)
    {
    }

    // Each throws JobRefused once the total passes its limit.
    void AddEntries(std::uint64_t count);
    void AddBytes(std::uint64_t count);

private:
    std::uint64_t m_maxBytes;
    std::uint64_t m_maxEntries;
    std::uint64_t m_bytes = 0;
    std::uint64_t m_entries = 0;
};

// A stored archive and the directory it was unpacked into; both are removed
// when the object goes (the directory first, so that the archive's number
// stays taken until its directory is gone).
struct UnpackedFileGroup
{
    TemporaryPath Archive;
    TemporaryPath Directory;
};

// Stores a file group's zip archive as "PLRATemp"N in the program's private
// folder (see GetPrivateTempDirectory; owner-only) and unpacks it into the new
// directory "PLRATemp"N".dir" beside it, which only the user may enter.
//
// Everything lands below the directory: an entry whose name is absolute,
// starts with a drive ("C:"), has a ".." component, or is a symbolic link is
// skipped. Throws Error when the archive cannot be stored or read, and
// JobRefused when its entries or the bytes it unpacks to pass what is left of
// the budget; either way nothing is left behind.
UnpackedFileGroup UnpackFileGroup(std::string_view archive, UnpackBudget& budget);
// The same with a budget of its own.
UnpackedFileGroup UnpackFileGroup(std::string_view archive);

// The files of an unpacked group in print order, with their copies. Every
// top-level name (file or directory) is "order,copies,name": sorted by the
// order number (a single name is never compared), each needs three
// comma-separated items. Throws Error "Invalid file name" for fewer items and
// ConversionError for an order or copies field that is not an integer.
std::vector<FileCopies> BuildFileCopies(const std::string& directory);

// Unpacks a valid file-group job and records its directory and files in it;
// other jobs are left alone (and get an empty result). Runs only once the site
// may print, so a site's archive never reaches the disk before that. The
// files are removed when the result goes: keep it until the job ended.
[[nodiscard]] UnpackedFileGroup PrepareFileGroup(ClientJob& job, UnpackBudget& budget);
[[nodiscard]] UnpackedFileGroup PrepareFileGroup(ClientJob& job);

// Compares two entry names "<order>,..." by the integer before their first
// comma (first minus second, clamped to int). Throws ConversionError when that
// field is not an integer.
int CompareByLeadingNumber(const std::vector<std::string>& lines, std::size_t first, std::size_t second);
}  // namespace pellora
