/*
 * Turns a list of entries into the bytes of a zip archive without touching the disk. libzip writes
 * into a memory source that outlives the archive handle, and the result is read back from it after
 * closing. Names are passed on unchecked, so a test can include paths an unpacker should refuse.
 */
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <vector>
#include <zip.h>

// Builds zip archives in memory with libzip, as a web page's script would
// send them, hostile entries included. Header-only: the tests that use it link
// libzip through the desktop library.
namespace pellora::test
{
struct ZipEntry
{
    enum class Kind
    {
        File,
        Directory,
        SymbolicLink,  // Data is the link's target
    };

    std::string Name;
    std::string Data;
    Kind Type = Kind::File;
};

// Throws std::runtime_error when an entry cannot be added or the archive cannot be closed.
inline std::string BuildZip(const std::vector<ZipEntry>& entries)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (buffer == nullptr) {
        throw std::runtime_error("zip_source_buffer_create failed");
    }
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    // On success the archive takes over the buffer; on failure it is still ours to free.
    if (archive == nullptr) {
        zip_source_free(buffer);
        throw std::runtime_error("zip_open_from_source failed");
    }
    // Keep the buffer when the archive is closed, to read the bytes back.
    zip_source_keep(buffer);
    // Usable only while the archive is open: it drops the archive's reference to the buffer, then
    // the one kept above.
    const auto fail = [&](const std::string& what) {
        zip_discard(archive);
        zip_source_free(buffer);
        throw std::runtime_error(what);
    };

    for (const ZipEntry& entry : entries) {
        if (entry.Type == ZipEntry::Kind::Directory) {
            // A repeated directory name fails here, while a repeated file name replaces the
            // earlier entry through ZIP_FL_OVERWRITE.
            if (zip_dir_add(archive, entry.Name.c_str(), ZIP_FL_ENC_UTF_8) < 0) {
                fail("zip_dir_add " + entry.Name);
            }
            continue;
        }
        // libzip does not copy the data and reads it in zip_close(), so entries must stay
        // unchanged until then.
        zip_source_t* data = zip_source_buffer(archive, entry.Data.data(), entry.Data.size(), 0);
        const zip_int64_t index =
            data == nullptr ? -1 : zip_file_add(archive, entry.Name.c_str(), data, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (index < 0) {
            // zip_file_add takes the source over only when it succeeds.
            zip_source_free(data);
            fail("zip_file_add " + entry.Name);
        }
        if (entry.Type == ZipEntry::Kind::SymbolicLink) {
            // Unix attributes keep the file mode in the upper 16 bits: 0xA1FF becomes 0xA1FF0000.
            const auto mode = static_cast<std::uint32_t>(S_IFLNK | 0777);
            zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX, mode << 16);
        }
    }
    if (zip_close(archive) != 0) {
        // A failed zip_close leaves the archive open, so it can still be discarded.
        fail("zip_close");
    }

    std::string bytes;
    // If the buffer cannot be opened, the result is an empty string, not an exception.
    if (zip_source_open(buffer) == 0) {
        zip_source_seek(buffer, 0, SEEK_END);
        const zip_int64_t size = zip_source_tell(buffer);
        zip_source_seek(buffer, 0, SEEK_SET);
        bytes.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
        const zip_int64_t read = zip_source_read(buffer, bytes.data(), bytes.size());
        bytes.resize(read > 0 ? static_cast<std::size_t>(read) : 0);
        zip_source_close(buffer);
    }
    zip_source_free(buffer);
    return bytes;
}
}  // namespace pellora::test
