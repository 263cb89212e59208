#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Fixed values and texts of file groups: where their archives are stored and
// unpacked, the names of their entries, and the limits of unpacking.
namespace pellora::unpacking
{
// A file group's archive is stored as "PLRATemp" and a number in the
// program's private folder and unpacked next to it, into the same name
// followed by ".dir".
inline constexpr std::string_view kArchivePrefix = "PLRATemp";
inline constexpr std::string_view kGroupDirectorySuffix = ".dir";
// Directories only the user may enter: the unpacked group, and printing's
// folders for LibreOffice.
inline constexpr unsigned kPrivateDirectoryMode = 0700;
inline constexpr char kPathSeparator = '/';
// Archive entry names: order number, copies, then the document's own name.
inline constexpr char kNameFieldSeparator = ',';
inline constexpr std::size_t kMinNameFields = 3;

// When unpacking stops (see UnpackBudget): more bytes written, or more files
// and folders, than these.
inline constexpr std::uint64_t kMaxUnpackedBytes = std::uint64_t{1} << 30U;  // 1 GiB
inline constexpr std::uint64_t kMaxUnpackedEntries = 10'000;

inline constexpr const char* kInvalidFileName = "Invalid file name";
inline constexpr const char* kArchiveNotStored = "PLRA could not store the documents to print. Cancelling job";
// %1: the archive reader's reason.
inline constexpr const char* kArchiveNotRead = "The documents to print could not be unpacked: %1";
// %1: the entry's name, %2: the system's reason.
inline constexpr const char* kEntryNotWritten = "The document could not be unpacked: %1: %2";
// %1: the name of a folder found among the documents of a group.
inline constexpr const char* kFolderInGroup = "The documents to print hold the folder \"%1\", which cannot be printed.";
inline constexpr const char* kUnpackedTooLarge =
    "The documents to print unpack to more than 1 GiB, so the job was not printed. Send fewer or smaller documents.";
inline constexpr const char* kTooManyEntries =
    "The documents to print hold more than 10,000 files and folders, so the job was not printed. Send fewer "
    "documents.";
}  // namespace pellora::unpacking
