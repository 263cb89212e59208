/*
 * Checks that the kind of NSS database is told from file names alone, and that the kind decides
 * the prefix of the directory argument. The tests create empty files or directories with the names
 * in question, so no real database is needed.
 */
#include "desktop/certificates/NssDatabase.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/TemporaryDirectory.h"

namespace pellora
{
namespace
{
namespace fs = std::filesystem;

TEST(NssDatabaseTest, FormatFollowsWhichFilePairsArePresent)
{
    const struct
    {
        // A trailing slash makes the entry a directory instead of a file.
        std::vector<std::string> Files;
        // Both files of a pair must be present: cert9.db with key4.db, or cert8.db with key3.db.
        // Sql wins when both pairs are there, and a mixed pair such as cert9.db with key3.db
        // counts as none.
        NssDatabaseFormat Expected;
    } cases[] = {
        {{}, NssDatabaseFormat::None},
        {{"cert9.db", "key4.db"}, NssDatabaseFormat::Sql},
        {{"cert8.db", "key3.db"}, NssDatabaseFormat::Legacy},
        {{"cert9.db", "key4.db", "cert8.db", "key3.db"}, NssDatabaseFormat::Sql},
        {{"cert9.db"}, NssDatabaseFormat::None},
        {{"cert9.db", "key3.db"}, NssDatabaseFormat::None},
        {{"cert9.db", "cert8.db", "key3.db"}, NssDatabaseFormat::Legacy},
        {{"key4.db", "pkcs11.txt"}, NssDatabaseFormat::None},
        // Only the names count, whatever the entries are.
        {{"cert9.db/", "key4.db/"}, NssDatabaseFormat::Sql},
    };
    for (const auto& item : cases) {
        const test::TemporaryDirectory directory;
        std::string listing;
        for (const std::string& file : item.Files) {
            listing += file + " ";
            if (file.back() == '/') {
                fs::create_directory(directory / file);
            } else {
                test::WriteFile(directory / file, "");
            }
        }
        EXPECT_EQ(GetNSSDatabaseFormat(directory.Path().string()), item.Expected) << listing;
    }
    // A directory that does not exist gives None rather than an error.
    EXPECT_EQ(GetNSSDatabaseFormat("/nonexistent/pellora"), NssDatabaseFormat::None);
}

TEST(NssDatabaseTest, CertutilArgumentNamesTheFormat)
{
    EXPECT_EQ(GetNssDatabaseArgument("/home/u/.pki/nssdb", NssDatabaseFormat::Sql), "sql:/home/u/.pki/nssdb");
    EXPECT_EQ(GetNssDatabaseArgument("/home/u/.pki/nssdb", NssDatabaseFormat::Legacy), "dbm:/home/u/.pki/nssdb");
}
}  // namespace
}  // namespace pellora
