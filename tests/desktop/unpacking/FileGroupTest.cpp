/*
 * Checks how a zip archive of documents becomes files in the private job folder and then an
 * ordered list of copies to print. Entry names have the form number,copies,name: the first field
 * sets the order, the second how often the file prints. UnpackFileGroup stores and unpacks an
 * archive within a budget, PrepareFileGroup does so for a job and fills in its copies, and
 * BuildFileCopies reads the names back from a directory. A group owns its files on disk, so the
 * tests keep it in a local while they look at them and expect the files to be gone after it.
 */
#include "desktop/unpacking/FileGroup.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "common/Error.h"
#include "common/TempFiles.h"
#include "desktop/jobs/ClientJob.h"
#include "desktop/jobs/JobRefused.h"
#include "tests/support/ErrorText.h"
#include "tests/support/FileMode.h"
#include "tests/support/JobMessageBuilder.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/support/ZipArchiveBuilder.h"

namespace pellora
{
namespace
{
namespace fs = std::filesystem;
using test::ErrorTextOf;
using test::FailureRaisedBy;
using test::ModeOf;
using test::RaisedFailure;
using test::ZipEntry;

constexpr std::uint8_t kNetwork = 4;

TEST(CompareByLeadingNumberTest, OrdersByTheFirstField)
{
    // The last line has no comma, so its whole text is the first field. Later fields play no part,
    // which is why "10,a" and "10,c,d" compare as equal.
    const std::vector<std::string> lines = {"10,a", "9,b", "10,c,d", "-2147483648,x", "2147483647"};
    EXPECT_EQ(CompareByLeadingNumber(lines, 0, 1), 1);
    EXPECT_EQ(CompareByLeadingNumber(lines, 1, 0), -1);
    EXPECT_EQ(CompareByLeadingNumber(lines, 0, 2), 0);
    // The full difference does not fit in 32 bits; the sign must still be right.
    EXPECT_GT(CompareByLeadingNumber(lines, 4, 3), 0);
    // 2147483647 - (-2147483648) is 4294967295, which wraps to -1 in 32 bits and would turn the
    // order round.
    EXPECT_LT(CompareByLeadingNumber(lines, 3, 4), 0);

    std::vector<std::string> sorted = {"3,c", "1,a", "12,l", "2,b"};
    // The function takes a list and two positions, so each pair is wrapped in a list of its own.
    // Only a result below zero means "less": std::sort needs a strict order, in which equal
    // numbers give false both ways.
    std::sort(sorted.begin(), sorted.end(), [&sorted](const std::string& left, const std::string& right) {
        const std::vector<std::string> pair = {left, right};
        return CompareByLeadingNumber(pair, 0, 1) < 0;
    });
    // Sorted as text, "12,l" would come between "1,a" and "2,b".
    EXPECT_EQ(sorted, (std::vector<std::string>{"1,a", "2,b", "3,c", "12,l"}));
}

TEST(CompareByLeadingNumberTest, RejectsANonNumericField)
{
    const std::vector<std::string> lines = {"10,a", "x,b", " 9,c"};
    try {
        static_cast<void>(CompareByLeadingNumber(lines, 0, 1));
        FAIL() << "no error";
    } catch (const ConversionError& error) {
        EXPECT_STREQ(error.what(), "\"x\" is an invalid integer");
    }
    // A leading blank makes " 9" invalid too. The bad field is the left one here and was the right
    // one above, so both sides are checked.
    EXPECT_THROW(static_cast<void>(CompareByLeadingNumber(lines, 2, 0)), ConversionError);
}

// The program's temporary directory (TEMP) is the test's own; its private
// folder is made there.
class FileGroupTest : public ::testing::Test
{
protected:
    FileGroupTest() { m_environment.Set("TEMP", m_temp.Path().string()).Unset("XDG_RUNTIME_DIR"); }

    // The program's private folder for job files.
    [[nodiscard]] static fs::path Jobs() { return GetPrivateTempDirectory(); }

    test::TemporaryDirectory m_temp;
    test::TemporaryDirectory m_outside;  // made before TEMP changes, so not inside it
    // Declared last, so it is destroyed first, while the directories above still exist.
    test::ScopedEnvironment m_environment;
};

TEST_F(FileGroupTest, StoresTheArchiveAndUnpacksItIntoAPrivateNumberedDirectory)
{
    // No entry names "1,1,folder/deep", so unpacking has to make that parent itself: five entries
    // give the six names expected below. The "./" before the last name must vanish, since the
    // number has to come first.
    const std::string archive = test::BuildZip({{"2,1,b.pdf", "B"},
                                                {"1,3,a.png", "A"},
                                                {"1,1,folder/", "", ZipEntry::Kind::Directory},
                                                {"1,1,folder/deep/inner.txt", "inner"},
                                                {"./3,1,dotted.txt", "dot"}});
    const UnpackedFileGroup group = UnpackFileGroup(archive);
    const std::string& first = group.Directory.Path();
    EXPECT_EQ(first, (Jobs() / "PLRATemp1.dir").string());
    EXPECT_EQ(group.Archive.Path(), (Jobs() / "PLRATemp1").string());
    EXPECT_EQ(test::ReadFile(Jobs() / "PLRATemp1"), archive);
    // Only the owner may read the stored archive or enter the unpacked directory.
    EXPECT_EQ(ModeOf(Jobs() / "PLRATemp1"), 0600U);
    EXPECT_EQ(ModeOf(first), 0700U);
    EXPECT_EQ(test::NamesBelow(first),
              (std::vector<std::string>{"1,1,folder", "1,1,folder/deep", "1,1,folder/deep/inner.txt", "1,3,a.png",
                                        "2,1,b.pdf", "3,1,dotted.txt"}));
    EXPECT_EQ(test::ReadFile(fs::path(first) / "1,3,a.png"), "A");
    EXPECT_EQ(test::ReadFile(fs::path(first) / "1,1,folder/deep/inner.txt"), "inner");

    // A directory that is already there is never used: it may hold what
    // another job left.
    fs::create_directory(Jobs() / "PLRATemp3.dir");
    test::WriteFile(Jobs() / "PLRATemp3.dir" / "planted", "x");
    {
        // The first group is still alive and holds number 1, so these two take the next free ones:
        // 2, then 4, because the directory of number 3 exists.
        const UnpackedFileGroup second = UnpackFileGroup(archive);
        const UnpackedFileGroup third = UnpackFileGroup(archive);
        EXPECT_EQ(second.Directory.Path(), (Jobs() / "PLRATemp2.dir").string());
        EXPECT_EQ(third.Directory.Path(), (Jobs() / "PLRATemp4.dir").string());
    }
    // Each group's files went with it; the number 3 stayed free for the
    // planted directory alone.
    EXPECT_EQ(test::NamesBelow(Jobs() / "PLRATemp3.dir"), std::vector<std::string>{"planted"});
    EXPECT_FALSE(fs::exists(Jobs() / "PLRATemp2"));
    // The archive's file must not stay behind under a number whose directory turned out to be
    // taken.
    EXPECT_FALSE(fs::exists(Jobs() / "PLRATemp3"));
    EXPECT_FALSE(fs::exists(Jobs() / "PLRATemp4.dir"));
}

TEST_F(FileGroupTest, FilesAreRemovedWithTheGroupAndTheirNumbersReused)
{
    const std::string archive = test::BuildZip({{"1,1,a.txt", "a"}, {"1,1,sub/b.txt", "b"}});
    // The group dies at the end of each round and takes its files along, so every round finds
    // number 1 free again. A leftover would push the next round to number 2.
    for (int job = 0; job < 3; ++job) {
        const UnpackedFileGroup group = UnpackFileGroup(archive);
        EXPECT_EQ(group.Directory.Path(), (Jobs() / "PLRATemp1.dir").string());
    }
    EXPECT_TRUE(test::NamesBelow(Jobs()).empty());
    // The temporary directory itself holds the private folder alone.
    const std::string outer = Jobs().parent_path().parent_path().filename().string();
    // Jobs() ends in a separator, so the first parent_path() above only drops that and the second
    // drops "jobs". This leaves the name of the folder directly below TEMP.
    EXPECT_EQ(test::NamesBelow(m_temp.Path()), (std::vector<std::string>{outer, outer + "/jobs"}));
}

TEST_F(FileGroupTest, UnpackingStopsAtItsLimitsAndLeavesNothingBehind)
{
    const std::string kilobyte(1024, 'k');
    // Deflate shrinks a run of one byte a thousandfold: the archive is small,
    // what it unpacks to is not.
    const std::string bomb = test::BuildZip({{"1,1,a.txt", std::string(4U << 20U, '\0')}});
    std::vector<ZipEntry> many;
    many.reserve(12);
    for (int i = 0; i < 11; ++i) {
        many.push_back({"1,1,file" + std::to_string(i) + ".txt", "x"});
    }
    // The folder is the twelfth entry, after eleven files. Limits of 12 and 11 below therefore
    // differ only in whether this one still fits.
    many.push_back({"1,1,folder/", "", ZipEntry::Kind::Directory});
    // Both messages name fixed limits, whatever smaller ones a case passes in its budget, so the
    // cases can stay small and still expect the full text.
    const std::string tooLarge = "The documents to print unpack to more than 1 GiB, so the job was not printed. Send "
                                 "fewer or smaller documents.";
    const std::string tooMany = "The documents to print hold more than 10,000 files and folders, so the job was not "
                                "printed. Send fewer documents.";
    const struct
    {
        std::string Name;
        std::string Archive;
        std::uint64_t MaxBytes;
        std::uint64_t MaxEntries;
        std::string Error;  // empty: unpacks
    } cases[] = {
        {"a bomb in one entry", bomb, 1U << 20U, 10, tooLarge},
        {"a bomb just at the limit", bomb, 4U << 20U, 10, ""},
        {"bytes of many entries together", test::BuildZip({{"1,1,a", kilobyte}, {"1,1,b", kilobyte}}), 2047, 10,
         tooLarge},
        {"entries up to the limit", test::BuildZip(many), 100, 12, ""},
        {"one entry too many, a folder counted", test::BuildZip(many), 100, 11, tooMany},
    };
    // The bomb unpacks to 4 << 20 = 4194304 bytes: it passes a limit of exactly that and fails at
    // 1048576. The two kilobyte entries make 2048 bytes, one over 2047, although each fits alone.
    // The limits are inclusive, for bytes as for entries.
    for (const auto& c : cases) {
        std::string error;
        try {
            UnpackBudget budget(c.MaxBytes, c.MaxEntries);
            // The group lives only to the end of the try block. The folder must hold files before
            // that and be empty after it, whether the group was destroyed or the unpacking gave up
            // halfway.
            const UnpackedFileGroup group = UnpackFileGroup(c.Archive, budget);
            EXPECT_FALSE(test::NamesBelow(Jobs()).empty()) << c.Name;
        } catch (const JobRefused& refused) {
            error = refused.what();
        }
        EXPECT_EQ(error, c.Error) << c.Name;
        EXPECT_TRUE(test::NamesBelow(Jobs()).empty()) << c.Name;
    }
    // Shows that the bomb is refused for its unpacked size: the archive itself stays below 65536
    // bytes.
    EXPECT_LT(bomb.size(), 64U << 10U);
}

TEST_F(FileGroupTest, OneBudgetServesEveryGroupOfAMessage)
{
    // One group costs 600 + 1 = 601 bytes and 2 entries, so two groups need exactly 1202 bytes and
    // 4 entries. The other cases take one away from either limit, which the first group alone
    // still meets.
    const std::string archive = test::BuildZip({{"1,1,a.txt", std::string(600, 'a')}, {"1,1,b.txt", "b"}});
    const struct
    {
        std::string Name;
        std::uint64_t MaxBytes;
        std::uint64_t MaxEntries;
        std::string Error;  // of the second group
    } cases[] = {
        {"both fit", 1202, 4, ""},
        {"the bytes of the second pass the limit", 1201, 4,
         "The documents to print unpack to more than 1 GiB, so the job was not printed. Send fewer or smaller "
         "documents."},
        {"the entries of the second pass the limit", 1202, 3,
         "The documents to print hold more than 10,000 files and folders, so the job was not printed. Send fewer "
         "documents."},
    };
    for (const auto& c : cases) {
        // Both calls draw on the same budget object. With a new budget for each group, the second
        // would never be refused.
        UnpackBudget budget(c.MaxBytes, c.MaxEntries);
        const UnpackedFileGroup first = UnpackFileGroup(archive, budget);
        EXPECT_EQ(ErrorTextOf([&] { UnpackFileGroup(archive, budget); }), c.Error) << c.Name;
    }
    EXPECT_TRUE(test::NamesBelow(Jobs()).empty());
}

TEST_F(FileGroupTest, EveryEntryLandsBelowTheGroupDirectory)
{
    const fs::path& outside = m_outside.Path();
    // Entries that would leave the directory are skipped without failing the archive, so the last
    // one must still be unpacked. The names cover parent steps at the start and in the middle, an
    // absolute path, a backslash and drive letters with and without a slash.
    const std::string archive = test::BuildZip({
        {"../escaped-parent", "x"},
        {(outside / "escaped-absolute").string(), "x"},
        {"1,1,sub/../../escaped-middle", "x"},
        {"..\\escaped-backslash", "x"},
        {"C:escaped-drive", "x"},
        {"c:/escaped-drive-root", "x"},
        {"1,1,link", outside.string(), ZipEntry::Kind::SymbolicLink},
        {"1,1,link/through-link", "x"},
        {"1,1,kept.txt", "kept"},
    });
    const UnpackedFileGroup group = UnpackFileGroup(archive);
    const std::string& directory = group.Directory.Path();

    // The entry after the skipped link makes a real directory of that name.
    EXPECT_EQ(test::NamesBelow(directory),
              (std::vector<std::string>{"1,1,kept.txt", "1,1,link", "1,1,link/through-link"}));
    EXPECT_FALSE(fs::is_symlink(fs::path(directory) / "1,1,link"));
    // Had the link been made, "through-link" would have been written here.
    EXPECT_TRUE(test::NamesBelow(outside).empty());
    // Looks one level higher as well: "../escaped-parent" and "1,1,sub/../../escaped-middle" would
    // land next to the group directory, where the listing above does not reach.
    EXPECT_EQ(test::NamesBelow(Jobs()),
              (std::vector<std::string>{"PLRATemp1", "PLRATemp1.dir", "PLRATemp1.dir/1,1,kept.txt",
                                        "PLRATemp1.dir/1,1,link", "PLRATemp1.dir/1,1,link/through-link"}));
}

TEST_F(FileGroupTest, AnArchiveThatCannotBeReadIsAnError)
{
    const std::string archive = test::BuildZip({{"1,1,a.txt", "a"}});
    // One input has only the right first bytes, the other is a real archive cut off after 30
    // bytes. Only the start of the message is compared, so the detail after the colon is free to
    // vary.
    for (const std::string& bytes : {std::string(test::kZipSignatureBytes + "rest"), archive.substr(0, 30)}) {
        EXPECT_TRUE(
            ErrorTextOf([&] { UnpackFileGroup(bytes); }).starts_with("The documents to print could not be unpacked: "));
    }
    EXPECT_TRUE(test::NamesBelow(Jobs()).empty());
}

TEST_F(FileGroupTest, PrepareUnpacksOnlyValidFileGroups)
{
    const std::string network = test::TargetBlock(kNetwork, "|127.0.0.1|9");
    ClientJob group(test::JobMessage(test::BuildZip({{"2,1,b.pdf", "B"}, {"1,3,a.png", "A"}}), network));
    // The result must be kept: the copies set on the job are paths into this directory, which is
    // removed together with it.
    const UnpackedFileGroup unpacked = PrepareFileGroup(group);
    const std::string directory = (Jobs() / "PLRATemp1.dir").string();
    EXPECT_EQ(group.PrintFileGroupDirectory(), directory);
    // "1,3,a.png" comes first although it is second in the archive, and its middle field gives 3
    // copies.
    EXPECT_EQ(group.Copies(), (std::vector<FileCopies>{{directory + "/1,3,a.png", 3}, {directory + "/2,1,b.pdf", 1}}));

    ClientJob raw(test::JobMessage("PCC=2|data", network));
    // The data is a bare zip signature that could not be unpacked. No error is raised, because the
    // target block of kind 9 makes the job invalid and its data is left alone.
    ClientJob invalid(test::JobMessage(test::kZipSignatureBytes, test::TargetBlock(9)));
    EXPECT_TRUE(PrepareFileGroup(raw).Directory.Path().empty());
    EXPECT_TRUE(PrepareFileGroup(invalid).Directory.Path().empty());
    // Data that is no archive has no file to name: the path stays empty and the count comes from
    // "PCC=2".
    EXPECT_EQ(raw.Copies(), (std::vector<FileCopies>{{"", 2}}));
    EXPECT_TRUE(invalid.Copies().empty());
    // The archive, its directory and the two files in it, all from the first job; the other two
    // added nothing.
    EXPECT_EQ(test::NamesBelow(Jobs()).size(), 4U);
}

TEST_F(FileGroupTest, TemporaryDirectoryThatCannotBeWrittenCancelsTheJob)
{
    // Both fail for root too: a missing directory, and a "directory" that is a file.
    test::WriteFile(m_outside / "file", "");
    const std::string archive = test::BuildZip({{"1,1,a.txt", "a"}});
    for (const fs::path& temporary : {m_outside / "missing", m_outside / "file"}) {
        test::ScopedEnvironment unwritable;
        unwritable.Set("TEMP", temporary.string());
        EXPECT_EQ(ErrorTextOf([&] { UnpackFileGroup(archive); }),
                  "PLRA could not store the documents to print. Cancelling job")
            << temporary;
    }
    // The missing directory was not created and the file standing in for a directory was not
    // replaced.
    EXPECT_EQ(test::NamesBelow(m_outside.Path()), std::vector<std::string>{"file"});
    EXPECT_EQ(test::ReadFile(m_outside / "file"), "");
}

TEST(BuildFileCopiesTest, OrdersByLeadingNumberAndReadsTheCopies)
{
    const struct
    {
        std::vector<std::string> Names;
        std::vector<std::pair<std::string, std::int32_t>> Copies;  // empty when Error is expected
        std::string Error;
    } cases[] = {
        {{"2,1,b.pdf", "1,3,a.png"}, {{"1,3,a.png", 3}, {"2,1,b.pdf", 1}}, ""},
        {{"10,1,c.pdf", "9,2,b.pdf", "-1,1,a.pdf"}, {{"-1,1,a.pdf", 1}, {"9,2,b.pdf", 2}, {"10,1,c.pdf", 1}}, ""},
        {{"first,2,report.pdf"}, {{"first,2,report.pdf", 2}}, ""},
        {{"1,1,a, b and c.pdf"}, {{"1,1,a, b and c.pdf", 1}}, ""},
        {{"1,2"}, {}, "Invalid file name"},
        {{"report.pdf"}, {}, "Invalid file name"},
        {{"2,1,b.pdf", "1,2"}, {}, "Invalid file name"},
        {{"x,1,a.pdf", "1,1,b.pdf"}, {}, "\"x\" is an invalid integer"},
        {{"1,y,a.pdf"}, {}, "\"y\" is an invalid integer"},
        {{"1,,a.pdf"}, {}, "\"\" is an invalid integer"},
    };
    for (const auto& c : cases) {
        // A new directory for each case, since the function reads whatever it finds there.
        const test::TemporaryDirectory directory;
        for (const std::string& name : c.Names) {
            test::WriteFile(directory / name, "x");
        }
        const std::string path = directory.Path().string();
        if (!c.Error.empty()) {
            const RaisedFailure failure = FailureRaisedBy([&] { BuildFileCopies(path); });
            EXPECT_EQ(failure.Message, c.Error) << c.Names.front();
            // Both are faults of the names the page gave its files.
            EXPECT_EQ(failure.Reason,
                      c.Error == "Invalid file name" ? FailureReason::InvalidFileName : FailureReason::InvalidMessage)
                << c.Names.front();
            continue;
        }
        std::vector<FileCopies> expected;
        // The result holds full paths, so the bare names of the case are put below this round's
        // directory.
        for (const auto& [name, copies] : c.Copies) {
            expected.push_back({(std::filesystem::path(path) / name).string(), copies});
        }
        EXPECT_EQ(BuildFileCopies(path), expected) << c.Names.front();
    }

    // A folder never prints, whatever its name; the message names it.
    for (const char* folder : {"folder", "2,1,sub"}) {
        const test::TemporaryDirectory withFolder;
        test::WriteFile(withFolder / "1,1,a.pdf", "x");
        fs::create_directory(withFolder / folder);
        // Neither a well-formed file inside the folder nor a printable one beside it changes the
        // outcome.
        test::WriteFile(withFolder / folder / "3,1,b.pdf", "x");
        const RaisedFailure failure = FailureRaisedBy([&] { BuildFileCopies(withFolder.Path().string()); });
        EXPECT_EQ(failure.Message,
                  std::string("The documents to print hold the folder \"") + folder + "\", which cannot be printed.");
        EXPECT_EQ(failure.Reason, FailureReason::FolderInArchive);
    }
}
}  // namespace
}  // namespace pellora
