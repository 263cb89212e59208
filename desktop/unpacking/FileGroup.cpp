#include "desktop/unpacking/FileGroup.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <numeric>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zip.h>

#include "common/Ascii.h"
#include "common/CHandle.h"
#include "common/Error.h"
#include "common/FileDescriptor.h"
#include "common/TempFiles.h"
#include "common/TextFormat.h"
#include "desktop/jobs/ItemSplitter.h"
#include "desktop/jobs/JobRefused.h"
#include "desktop/unpacking/UnpackingValues.h"

namespace pellora
{
namespace
{
// How many fresh archive names are tried when a group directory of that name
// is already there (left over from a job whose files could not all go).
constexpr int kMaxGroupDirectoryAttempts = 100;
// What is unpacked belongs to the user alone.
constexpr unsigned kPrivateFileMode = 0600;

// Opened read-only: nothing to write back.
using Archive = CHandle<zip_t, zip_discard>;
using Entry = CHandle<zip_file_t, zip_fclose>;

std::string SystemMessage(int error)
{
    return std::strerror(error);
}

// Stores the archive under a fresh "PLRATemp"N in the private folder and makes
// the empty group directory beside it. A directory of that name that is
// already there is never used: it may hold what another job left.
UnpackedFileGroup StoreArchive(std::string_view archive)
{
    // Archives whose directory name was taken keep their numbers taken until
    // a free one is found, so the next try gets another number.
    std::vector<TemporaryPath> skipped;
    for (int attempt = 0; attempt < kMaxGroupDirectoryAttempts; ++attempt) {
        TemporaryPath archivePath(SaveToTempFile(GetUniqueTempName(unpacking::kArchivePrefix), archive));
        if (archivePath.Path().empty()) {
            break;
        }
        std::string directory = archivePath.Path() + std::string(unpacking::kGroupDirectorySuffix);
        if (::mkdir(directory.c_str(), unpacking::kPrivateDirectoryMode) == 0) {
            TemporaryPath made(std::move(directory));
            // The process's umask may have taken bits away, never added any;
            // make sure the owner can use it.
            if (::chmod(made.Path().c_str(), unpacking::kPrivateDirectoryMode) != 0) {
                break;
            }
            return {std::move(archivePath), std::move(made)};
        }
        if (errno != EEXIST) {
            break;
        }
        skipped.push_back(std::move(archivePath));
    }
    throw Error(unpacking::kArchiveNotStored);
}

// True when any component of the name is "..". Backslashes count as
// separators here (archives made on Windows use them), though on this system
// they are part of a file name.
bool HasParentComponent(std::string_view name)
{
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = name.find_first_of("/\\", start);
        if (name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start) == "..") {
            return true;
        }
        if (end == std::string_view::npos) {
            return false;
        }
        start = end + 1;
    }
}

// The path components of an entry name that may be unpacked; empty for a name
// that could reach outside the group directory.
std::vector<std::string> SafeComponents(std::string_view name)
{
    if (name.empty() || name.front() == unpacking::kPathSeparator || name.front() == '\\' || HasParentComponent(name)) {
        return {};
    }
    // "C:..." names a drive on the system that made the archive.
    const auto isLetter = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    };
    if (name.size() >= 2 && isLetter(name[0]) && name[1] == ':') {
        return {};
    }
    std::vector<std::string> components;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = name.find(unpacking::kPathSeparator, start);
        const std::string_view component =
            name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!component.empty() && component != ".") {
            components.emplace_back(component);
        }
        if (end == std::string_view::npos) {
            return components;
        }
        start = end + 1;
    }
}

bool IsSymbolicLink(zip_t* archive, zip_uint64_t index)
{
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) {
        return false;
    }
    constexpr unsigned kModeShift = 16;  // Unix archivers keep st_mode in the upper half
    return system == ZIP_OPSYS_UNIX && S_ISLNK(static_cast<mode_t>(attributes >> kModeShift));
}

// Opens (making it when needed) a directory below the parent without following
// a link, so that nothing can lead outside the group directory.
FileDescriptor OpenSubdirectory(int parent, const std::string& name)
{
    if (::mkdirat(parent, name.c_str(), unpacking::kPrivateDirectoryMode) != 0 && errno != EEXIST) {
        throw Error(FormatText(unpacking::kEntryNotWritten, {name, SystemMessage(errno)}));
    }
    FileDescriptor directory(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!directory.IsValid()) {
        throw Error(FormatText(unpacking::kEntryNotWritten, {name, SystemMessage(errno)}));
    }
    return directory;
}

void WriteEntry(zip_t* archive, zip_uint64_t index, int directory, const std::string& name, UnpackBudget& budget)
{
    const Entry entry(zip_fopen_index(archive, index, 0));
    if (!entry) {
        throw JobError(FailureReason::InvalidMessage, FormatText(unpacking::kArchiveNotRead, {zip_strerror(archive)}));
    }
    // A later entry of the same name replaces an earlier one, as unzip does.
    FileDescriptor file(
        ::openat(directory, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode));
    if (!file.IsValid()) {
        throw Error(FormatText(unpacking::kEntryNotWritten, {name, SystemMessage(errno)}));
    }
    constexpr std::size_t kChunkSize = std::size_t{64} * 1024;
    std::vector<char> buffer(kChunkSize);
    for (;;) {
        // Reading checks the entry's CRC at its end.
        const zip_int64_t count = zip_fread(entry.get(), buffer.data(), buffer.size());
        if (count < 0) {
            throw JobError(FailureReason::InvalidMessage,
                           FormatText(unpacking::kArchiveNotRead, {zip_file_strerror(entry.get())}));
        }
        if (count == 0) {
            return;
        }
        // Counted before writing: a bomb never puts more than the limit on
        // the disk.
        budget.AddBytes(static_cast<std::uint64_t>(count));
        if (!WriteAll(file.Get(), std::string_view(buffer.data(), static_cast<std::size_t>(count)))) {
            throw Error(FormatText(unpacking::kEntryNotWritten, {name, SystemMessage(errno)}));
        }
    }
}

void UnpackEntry(zip_t* archive, zip_uint64_t index, int groupDirectory, UnpackBudget& budget)
{
    const char* rawName = zip_get_name(archive, index, 0);
    if (rawName == nullptr || IsSymbolicLink(archive, index)) {
        return;
    }
    const std::string_view name(rawName);
    const std::vector<std::string> components = SafeComponents(name);
    if (components.empty()) {
        return;
    }
    const bool isDirectory = name.back() == unpacking::kPathSeparator;
    const std::size_t parents = isDirectory ? components.size() : components.size() - 1;

    FileDescriptor current;
    int parent = groupDirectory;
    for (std::size_t i = 0; i < parents; ++i) {
        current = OpenSubdirectory(parent, components[i]);
        parent = current.Get();
    }
    if (!isDirectory) {
        WriteEntry(archive, index, parent, components.back(), budget);
    }
}

void UnpackInto(const std::string& archivePath, const std::string& directory, UnpackBudget& budget)
{
    int errorCode = 0;
    const Archive archive(zip_open(archivePath.c_str(), ZIP_RDONLY, &errorCode));
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, errorCode);
        std::string message = FormatText(unpacking::kArchiveNotRead, {zip_error_strerror(&error)});
        zip_error_fini(&error);
        throw JobError(FailureReason::InvalidMessage, message);
    }
    const FileDescriptor root(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root.IsValid()) {
        throw Error(FormatText(unpacking::kEntryNotWritten, {directory, SystemMessage(errno)}));
    }
    // The central directory lists every entry libzip will give, so the count
    // is known before anything is written.
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    budget.AddEntries(count < 0 ? 0 : static_cast<std::uint64_t>(count));
    for (zip_int64_t index = 0; index < count; ++index) {
        UnpackEntry(archive.get(), static_cast<zip_uint64_t>(index), root.Get(), budget);
    }
}
}  // namespace

void UnpackBudget::AddEntries(std::uint64_t count)
{
    m_entries += count;
    if (m_entries > m_maxEntries) {
        throw JobRefused(FailureReason::ArchiveTooLarge, unpacking::kTooManyEntries);
    }
}

void UnpackBudget::AddBytes(std::uint64_t count)
{
    m_bytes += count;
    if (m_bytes > m_maxBytes) {
        throw JobRefused(FailureReason::ArchiveTooLarge, unpacking::kUnpackedTooLarge);
    }
}

UnpackedFileGroup UnpackFileGroup(std::string_view archive, UnpackBudget& budget)
{
    // Whatever fails on the way, the stored files go with this object.
    UnpackedFileGroup group = StoreArchive(archive);
    UnpackInto(group.Archive.Path(), group.Directory.Path(), budget);
    return group;
}

UnpackedFileGroup UnpackFileGroup(std::string_view archive)
{
    UnpackBudget budget;
    return UnpackFileGroup(archive, budget);
}

std::vector<FileCopies> BuildFileCopies(const std::string& directory)
{
    std::vector<std::string> names;
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(directory)) {
        // Only files print; lpr would refuse a folder with a message that
        // names nothing.
        if (entry.is_directory()) {
            throw JobError(FailureReason::FolderInArchive,
                           FormatText(unpacking::kFolderInGroup, {entry.path().filename().string()}));
        }
        names.push_back(entry.path().filename().string());
    }
    // The directory's own order is arbitrary: start from a fixed one, so that
    // files with equal numbers always print in the same order.
    std::sort(names.begin(), names.end());
    std::vector<std::size_t> order(names.size());
    std::iota(order.begin(), order.end(), 0);
    // Any sort compares every element at least once when there are two or
    // more, so each order field is checked; a single name never is.
    std::stable_sort(order.begin(), order.end(), [&names](std::size_t first, std::size_t second) {
        return CompareByLeadingNumber(names, first, second) < 0;
    });

    std::vector<std::vector<std::string>> fields;
    fields.reserve(names.size());
    for (const std::size_t index : order) {
        fields.push_back(SplitItems(names[index], unpacking::kNameFieldSeparator));
        if (fields.back().size() < unpacking::kMinNameFields) {
            throw JobError(FailureReason::InvalidFileName, unpacking::kInvalidFileName);
        }
    }
    std::vector<FileCopies> copies;
    copies.reserve(names.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        copies.push_back({directory + unpacking::kPathSeparator + names[order[i]], ascii::ParseInteger(fields[i][1])});
    }
    return copies;
}

UnpackedFileGroup PrepareFileGroup(ClientJob& job, UnpackBudget& budget)
{
    if (!job.IsValidJob() || job.FileType() != PrintFileType::PrintFileGroup) {
        return {};
    }
    UnpackedFileGroup group = UnpackFileGroup(job.PrintData(), budget);
    std::vector<FileCopies> copies = BuildFileCopies(group.Directory.Path());
    job.SetFileGroupContents(group.Directory.Path(), std::move(copies));
    return group;
}

UnpackedFileGroup PrepareFileGroup(ClientJob& job)
{
    UnpackBudget budget;
    return PrepareFileGroup(job, budget);
}

int CompareByLeadingNumber(const std::vector<std::string>& lines, std::size_t first, std::size_t second)
{
    const auto leadingNumber = [&lines](std::size_t index) -> std::int64_t {
        const std::string& line = lines.at(index);
        return ascii::ParseInteger(std::string_view(line).substr(0, line.find(',')));
    };
    const std::int64_t difference = leadingNumber(first) - leadingNumber(second);
    // The difference of two 32-bit values may not fit; only its sign matters.
    return static_cast<int>(
        std::clamp<std::int64_t>(difference, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}
}  // namespace pellora
