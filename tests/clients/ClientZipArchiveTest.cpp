/*
 * Packs sets of named bytes into zip archives with the client module and opens the results in
 * memory. Cases supplies the sets; for each, the test stores the data through a fresh
 * ClientModule, joins names and files into one JSON description and builds the archive from it.
 * OpenFromMemory and ReadEntry wrap the libzip calls and record a test failure when one goes
 * wrong. Entries are compared by index, so the archive must keep the order of the description.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>
#include <zip.h>

#include "common/CHandle.h"
#include "tests/clients/ClientModule.h"

// The client module's zip writer read back with libzip, the library that
// unpacks a page's files on the desktop: every entry is found under its name,
// stored, and reads (CRC checked) to the very bytes that went in.
namespace pellora::test
{
namespace
{
using Archive = CHandle<zip_t, zip_discard>;
using Entry = CHandle<zip_file_t, zip_fclose>;

struct NamedBytes
{
    std::string Name;
    std::string Data;
};

struct ArchiveCase
{
    const char* What;
    std::vector<NamedBytes> Entries;
};

// Bytes that differ from position to position, all 256 values included.
std::string PatternBytes(std::size_t size, std::uint32_t seed)
{
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        // One step of a 32-bit linear congruential generator that wraps on overflow; its top byte
        // is kept. Seed 7 becomes 3429651764, so the first byte is 0xCC. Equal size and seed give
        // equal bytes.
        seed = seed * 1103515245U + 12345U;
        byte = static_cast<char>(seed >> 24U);
    }
    return bytes;
}

std::vector<ArchiveCase> Cases()
{
    std::vector<ArchiveCase> cases;
    cases.push_back({"an empty file", {{"1,1,empty.txt", ""}}});

    std::string allBytes;
    for (int i = 0; i < 512; ++i) {
        allBytes += static_cast<char>(i & 0xFF);
    }
    // The 70001 bytes exceed the 65536-byte buffer of ReadEntry, so its loop has to join several
    // reads.
    cases.push_back({"binary bytes", {{"1,1,all-bytes.bin", allBytes}, {"2,3,noise.pdf", PatternBytes(70001, 7)}}});

    ArchiveCase many{"many entries", {}};
    for (int i = 0; i < 1200; ++i) {
        many.Entries.push_back(
            {std::to_string(i + 1) + ",1,file " + std::to_string(i) + ".txt", "entry " + std::to_string(i) + "\n"});
    }
    cases.push_back(std::move(many));

    // The quotes must be escaped by JsonString, and the other characters must come through JSON
    // and the archive as unchanged UTF-8.
    cases.push_back({"names that are not ASCII, with commas, quotes and spaces",
                     {{"1,1,Étiquette Müller.pdf", "one"},
                      {"2,2,請求書, 2026.docx", "two"},
                      {"3,1,Ωmega \"quoted\" PW=3 PH=2.png", "three"},
                      {"4,1,\xF0\x9F\x98\x80.odt", "four"}}});

    cases.push_back({"a large entry", {{"1,1,large.pdf", PatternBytes(std::size_t{24} * 1024 * 1024 + 3, 11)}}});
    return cases;
}

Archive OpenFromMemory(const std::string& bytes)
{
    zip_error_t error;
    zip_error_init(&error);
    // The 0 leaves the buffer with the caller: libzip reads it in place, so bytes must outlive the
    // returned archive.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source == nullptr) {
        ADD_FAILURE() << zip_error_strerror(&error);
        zip_error_fini(&error);
        return nullptr;
    }
    // Consistency checks compare the central directory with the local headers.
    Archive archive(zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
    if (!archive) {
        ADD_FAILURE() << zip_error_strerror(&error);
        // Only a successful open takes over the source; after a failure it is still ours to free.
        zip_source_free(source);
    }
    zip_error_fini(&error);
    return archive;
}

std::string ReadEntry(zip_t* archive, zip_uint64_t index)
{
    const Entry entry(zip_fopen_index(archive, index, 0));
    if (!entry) {
        ADD_FAILURE() << zip_strerror(archive);
        return {};
    }
    std::string data;
    std::vector<char> buffer(std::size_t{1} << 16);
    for (;;) {
        // The last read checks the CRC.
        const zip_int64_t count = zip_fread(entry.get(), buffer.data(), buffer.size());
        if (count < 0) {
            ADD_FAILURE() << zip_file_strerror(entry.get());
            return data;
        }
        if (count == 0) {
            return data;
        }
        data.append(buffer.data(), static_cast<std::size_t>(count));
    }
}

TEST(ClientZipArchive, LibzipReadsEveryEntryBack)
{
    for (const ArchiveCase& c : Cases()) {
        SCOPED_TRACE(c.What);
        ClientModule module;
        std::string entries;
        for (const NamedBytes& entry : c.Entries) {
            // File returns the name already quoted, so no quotes are added around it. An element
            // reads {"name":"1,1,large.pdf","file":"data-0"}, with a comma before all but the
            // first.
            entries += (entries.empty() ? "" : ",") + std::string(R"({"name":)") + JsonString(entry.Name) +
                       R"(,"file":)" + module.File(entry.Data) + "}";
        }
        const std::string bytes = module.Build(R"({"zip":[)" + entries + "]}");
        // Declared after bytes, so the archive is destroyed first, while its buffer still exists.
        const Archive archive = OpenFromMemory(bytes);
        ASSERT_TRUE(archive);
        ASSERT_EQ(zip_get_num_entries(archive.get(), 0), static_cast<zip_int64_t>(c.Entries.size()));

        for (std::size_t i = 0; i < c.Entries.size(); ++i) {
            const NamedBytes& expected = c.Entries[i];
            SCOPED_TRACE(expected.Name);
            const auto index = static_cast<zip_uint64_t>(i);
            // The bytes of the name, and the name as the desktop asks for it
            // (libzip's guess of the encoding).
            EXPECT_STREQ(zip_get_name(archive.get(), index, ZIP_FL_ENC_RAW), expected.Name.c_str());
            EXPECT_STREQ(zip_get_name(archive.get(), index, 0), expected.Name.c_str());
            zip_stat_t stat;
            ASSERT_EQ(zip_stat_index(archive.get(), index, 0, &stat), 0);
            EXPECT_EQ(stat.size, expected.Data.size());
            EXPECT_EQ(stat.comp_method, ZIP_CM_STORE);
            EXPECT_EQ(stat.encryption_method, ZIP_EM_NONE);
            // Not a symbolic link, which the desktop would skip.
            zip_uint8_t system = 0;
            zip_uint32_t attributes = 0;
            ASSERT_EQ(zip_file_get_external_attributes(archive.get(), index, 0, &system, &attributes), 0);
            EXPECT_EQ(system, ZIP_OPSYS_UNIX);
            // The upper 16 bits hold the Unix mode: 0100000 marks a regular file, 0644 its
            // permissions.
            EXPECT_EQ(attributes >> 16U, 0100644U);
            // Compared as a bool, so a mismatch in the large entry does not print megabytes.
            EXPECT_TRUE(ReadEntry(archive.get(), index) == expected.Data);
        }
    }
}
}  // namespace
}  // namespace pellora::test
