/*
 * Checks the code that keeps lists of sites in plain text files, one entry a line. Three steps are
 * covered: splitting a file into raw lines, reading one line as the keys of the sites it names,
 * and looking a site up, with a log note where a line was not taken as written. Appending rewrites
 * the same file, so the later tests look at what is on disk afterwards: bytes, mode, links,
 * leftovers, and what a reader on another thread sees meanwhile. Tests on the fixture work on a
 * real file in its settings directory; the rest need no file.
 */
#include "desktop/sites/SiteLists.h"

#include <atomic>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <thread>

#include "common/Error.h"
#include "tests/support/SiteListHome.h"

namespace pellora::test
{
namespace
{
using Lines = std::vector<std::string>;

class SiteListsTest : public SiteListHome
{
protected:
    // A string rather than a path, since the expected log lines and error texts are built from it.
    [[nodiscard]] std::string List() const { return WhiteList().string(); }
};

TEST(GetSiteListPath, NamesTheListsInTheSettingsDirectory)
{
    // The directory comes with its trailing slash, and the result must not double it.
    EXPECT_EQ(GetSiteListPath("/home/ann/.corvessa/plra/", SiteList::Allow).string(),
              "/home/ann/.corvessa/plra/white_list");
    EXPECT_EQ(GetSiteListPath("/home/ann/.corvessa/plra/", SiteList::Block).string(),
              "/home/ann/.corvessa/plra/black_list");
}

TEST_F(SiteListsTest, ReadsLinesWithAnyLineEnd)
{
    // A line end closes a line and does not open another: "a\n" is one line, "\n" is one empty
    // line, and an empty file has none. "\r\n" counts as one end but "\n\r" as two, so in
    // "a\r\r\n" the first "\r" closes "a" and the "\r\n" closes an empty line. Blanks stay here;
    // they are dropped only when a line is read as a site.
    const struct
    {
        const char* Content;
        Lines Expected;
    } cases[] = {
        {"", {}},
        {"\n", {""}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\r\nb\rc\nd", {"a", "b", "c", "d"}},
        {"a\n\nb\n", {"a", "", "b"}},
        {"a\r\r\n", {"a", ""}},
        {"\n\r", {"", ""}},
        {"a \n\tb\n", {"a ", "\tb"}},
    };
    for (const auto& c : cases) {
        WriteFile(List(), c.Content);
        EXPECT_EQ(ReadSiteList(List()), c.Expected) << "content: " << testing::PrintToString(c.Content);
    }
}

TEST_F(SiteListsTest, ReadingCreatesAMissingListEmpty)
{
    EXPECT_EQ(ReadSiteList(List()), Lines{});
    EXPECT_TRUE(std::filesystem::is_regular_file(List()));
    EXPECT_EQ(ReadFile(List()), "");

    // Only the file is made on demand, not its directory. The error must carry the list's path.
    std::filesystem::remove_all(SettingsDirectory());
    try {
        static_cast<void>(ReadSiteList(List()));
        FAIL() << "no error for a missing settings directory";
    } catch (const Error& error) {
        EXPECT_NE(std::string(error.what()).find(List()), std::string::npos) << error.what();
    }
}

TEST(SiteListContains, ComparesWholeLinesIgnoringAsciiCase)
{
    // This lookup takes the lines raw: the blank after "other.example " makes it a different
    // entry, and an empty line matches an empty site.
    const Lines lines = {"Shop.Example:8443", "", "other.example "};
    EXPECT_TRUE(SiteListContains(lines, "shop.example:8443"));
    EXPECT_TRUE(SiteListContains(lines, ""));
    EXPECT_FALSE(SiteListContains(lines, "shop.example"));
    EXPECT_FALSE(SiteListContains(lines, "other.example"));
    // The two spellings differ only in the case of a non-ASCII letter, which is not folded.
    EXPECT_FALSE(SiteListContains({"\xC3\xA4.example"}, "\xC3\x84.example"));
}

// A line names the site of the address written on it: blanks, a scheme, a
// path and a default port do not count, and the log says how such a line was
// read.
TEST(ReadSiteListLine, ReadsALineAsTheSiteItNames)
{
    // With a scheme, only that scheme's own default port is dropped: https with 443 loses it, http
    // with 443 keeps it. Without a scheme, 443 or 80 yields two keys, with and without the port.
    // "::1:8443" can be a whole address or an address with a port, so an allow list takes neither
    // reading and a block list takes both.
    const struct
    {
        const char* Line;
        Lines Allows;  // the keys it names in an allow list
        Lines Blocks;  // in a block list, where that differs
        bool Noted;    // whether the log says how it was read
    } cases[] = {
        {"shop.example", {"shop.example"}, {}, false},
        {"Shop.Example:8443", {"shop.example:8443"}, {}, false},
        {"", {""}, {}, false},
        {" \t", {""}, {}, false},
        {"null", {"null"}, {}, false},
        {"*.example", {"*.example"}, {}, false},
        {"shop.example ", {"shop.example"}, {}, true},
        {"\tshop.example", {"shop.example"}, {}, true},
        {"shop.example.", {"shop.example"}, {}, true},
        {"https://shop.example", {"shop.example"}, {}, true},
        {"HTTPS://Shop.example/plra", {"shop.example"}, {}, true},
        {"https://shop.example:443", {"shop.example"}, {}, true},
        {"http://shop.example:80/", {"shop.example"}, {}, true},
        {"https://shop.example:8443", {"shop.example:8443"}, {}, true},
        {"http://shop.example:443", {"shop.example:443"}, {}, true},
        // No scheme: a page at the default port sends none.
        {"shop.example:443", {"shop.example:443", "shop.example"}, {}, true},
        {"shop.example:80", {"shop.example:80", "shop.example"}, {}, true},
        {"[::1]:8443", {"[::1]:8443"}, {}, false},
        {"[::1:8443]", {"[::1:8443]"}, {}, false},
        {"https://[::1]:443", {"[::1]"}, {}, true},
        // Written without brackets, as older versions did.
        {"::1:8443", {}, {"[::1:8443]", "[::1]:8443"}, true},
        {"::1", {"[::1]"}, {}, true},
        {"FE80::A", {"[fe80::a]"}, {}, true},
        {"::1:x", {}, {}, true},
        {"shop.example:https", {}, {}, true},
    };
    for (const auto& c : cases) {
        const SiteListLine allow = ReadSiteListLine(c.Line, SiteList::Allow);
        const SiteListLine block = ReadSiteListLine(c.Line, SiteList::Block);
        EXPECT_EQ(allow.Keys, c.Allows) << '"' << c.Line << '"';
        // An empty Blocks stands for "same as Allows", so the table only spells it out for the
        // ambiguous address.
        EXPECT_EQ(block.Keys, c.Blocks.empty() ? c.Allows : c.Blocks) << '"' << c.Line << '"';
        EXPECT_EQ(!block.Reading.empty(), c.Noted) << '"' << c.Line << "\": " << block.Reading;
    }
}

// Lists are read at each connection and job: how a line was read is logged
// once for each content of the file, not at each read.
TEST_F(SiteListsTest, LogsHowALineWasReadOncePerContent)
{
    const std::string noted = "sites read \"" + List() + "\" line 2 \"https://shop.example\" as shop.example";
    // The capture spans the read and the lookup, and ends before the next call starts one, as
    // googletest permits a single stderr capture at a time.
    const auto lookUp = [this] {
        testing::internal::CaptureStderr();
        const bool named = SiteListNames(List(), ReadSiteList(List()), SiteList::Allow, "shop.example");
        return std::make_pair(named, testing::internal::GetCapturedStderr());
    };
    WriteFile(List(), "a.example\nhttps://shop.example\n");
    const auto [first, firstLog] = lookUp();
    const auto [second, secondLog] = lookUp();
    WriteFile(List(), "a.example\nhttps://shop.example\nb.example\n");
    const auto [changed, changedLog] = lookUp();

    EXPECT_TRUE(first && second && changed);
    EXPECT_NE(firstLog.find(noted), std::string::npos) << firstLog;
    EXPECT_EQ(firstLog.find("a.example"), std::string::npos) << "a line read as written: " << firstLog;
    EXPECT_EQ(secondLog, "");
    EXPECT_NE(changedLog.find(noted), std::string::npos) << changedLog;
}

TEST_F(SiteListsTest, AppendWritesTheListBackWithLineFeeds)
{
    const struct
    {
        // Text without a final line end must gain one, or the new entry would run on from the
        // last: "a.example" would become "a.exampleshop.example".
        std::optional<const char*> Before;  // empty: the file is missing
        const char* After;
    } cases[] = {
        {std::nullopt, "shop.example\n"},
        {"", "shop.example\n"},
        {"a.example", "a.example\nshop.example\n"},
        {"a.example\r\nB.example\r\n", "a.example\nB.example\nshop.example\n"},
        {"a.example\rb.example", "a.example\nb.example\nshop.example\n"},
        {"a.example\n\n", "a.example\n\nshop.example\n"},
    };
    for (const auto& c : cases) {
        // Clears the previous case's result, so that the case without content really starts from a
        // missing file.
        std::filesystem::remove(List());
        if (c.Before) {
            WriteFile(List(), *c.Before);
        }
        AppendToSiteList(List(), "shop.example");
        EXPECT_EQ(ReadFile(List()), c.After) << "before: " << testing::PrintToString(c.Before);
    }
}

TEST_F(SiteListsTest, ListsAreTheOwnersOnlyAfterEachReadAndAppend)
{
    const auto modeOf = [this] {
        struct stat status = {};
        EXPECT_EQ(::stat(List().c_str(), &status), 0);
        // Keeps the permission, setuid, setgid and sticky bits and drops the file type.
        return status.st_mode & 07777;
    };
    // With no umask, the created file shows exactly the mode that was asked for; a umask of 077
    // would turn even 0666 into 0600 and hide a mistake. It is process-wide, so it is put back
    // right after the read.
    const mode_t old = ::umask(0);
    static_cast<void>(ReadSiteList(List()));
    ::umask(old);
    EXPECT_EQ(modeOf(), 0600U);
    AppendToSiteList(List(), "a.example");
    EXPECT_EQ(modeOf(), 0600U);

    // A list that already exists with wider access is narrowed too, by a read here and by an
    // append below.
    ASSERT_EQ(::chmod(List().c_str(), 0644), 0);
    static_cast<void>(ReadSiteList(List()));
    EXPECT_EQ(modeOf(), 0600U);
    ASSERT_EQ(::chmod(List().c_str(), 0664), 0);
    AppendToSiteList(List(), "b.example");
    EXPECT_EQ(modeOf(), 0600U);
    EXPECT_EQ(ReadFile(List()), "a.example\nb.example\n");
}

TEST_F(SiteListsTest, AListIsNeverOpenedThroughALink)
{
    // The target lies in the settings directory itself, so the link alone must be the reason for
    // the refusal.
    const std::filesystem::path target = SettingsDirectory() / "elsewhere";
    WriteFile(target, "theirs.example\n");
    std::filesystem::create_symlink(target, List());
    EXPECT_THROW(ReadSiteList(List()), Error);
    EXPECT_THROW(AppendToSiteList(List(), "shop.example"), Error);
    EXPECT_EQ(ReadFile(target), "theirs.example\n");

    // A dangling link does not create its target either.
    std::filesystem::remove(target);
    EXPECT_THROW(ReadSiteList(List()), Error);
    EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(SiteListsTest, AppendKeepsAReadOnlyModeAndLeavesNoTemporaryFile)
{
    WriteFile(List(), "a.example\n");
    // The append must succeed although the owner has no write permission on the file, and must not
    // add that permission.
    ASSERT_EQ(::chmod(List().c_str(), 0400), 0);

    AppendToSiteList(List(), "shop.example");

    struct stat status = {};
    ASSERT_EQ(::stat(List().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0400U);
    // A leftover temporary file beside the list would make this 2.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(SettingsDirectory())) {
        ++entries;
    }
    EXPECT_EQ(entries, 1U) << "only white_list should be there";
}

TEST_F(SiteListsTest, AppendFailuresRaiseErrorsAndLeaveNothingBehind)
{
    // The list is a directory: it cannot be opened as a file.
    std::filesystem::create_directory(List());
    EXPECT_THROW(AppendToSiteList(List(), "shop.example"), Error);
    EXPECT_TRUE(std::filesystem::is_empty(List()));
    std::filesystem::remove(List());

    // An append does not create the settings directory, just as a read does not.
    std::filesystem::remove_all(SettingsDirectory());
    EXPECT_THROW(AppendToSiteList(List(), "shop.example"), Error);
    EXPECT_FALSE(std::filesystem::exists(SettingsDirectory()));
}

TEST_F(SiteListsTest, ReaderNeverSeesAHalfWrittenList)
{
    // Lookups run on session threads while the dialog appends on the main
    // thread; a reader must see either the old list or the new one.
    WriteFile(List(), "keep.example\n");
    constexpr int kAppends = 200;
    // Bounds the reader, which otherwise runs until the last append is done.
    constexpr int kMaxReads = 1'000'000;
    std::atomic<bool> writing = true;
    std::atomic<int> reads = 0;
    std::atomic<int> misses = 0;
    std::thread reader([&] {
        while (writing && reads < kMaxReads) {
            try {
                // The entry is there before the reader starts and no append removes it, so its
                // absence means an emptied or partial file was read.
                if (!SiteListContains(ReadSiteList(List()), "keep.example")) {
                    ++misses;
                }
            } catch (const Error&) {
                // A failed read counts as a miss as well; an exception leaving the thread's
                // function would end the whole test program.
                ++misses;
            }
            ++reads;
        }
    });
    for (int i = 0; i < kAppends; ++i) {
        AppendToSiteList(List(), "site" + std::to_string(i) + ".example");
    }
    writing = false;
    // The counters are final only after the join.
    reader.join();

    EXPECT_EQ(misses, 0) << "of " << reads << " reads";
    // 200 appends and the first entry make 201 lines: the concurrent reads must not have cost an
    // append either.
    EXPECT_EQ(ReadSiteList(List()).size(), static_cast<std::size_t>(kAppends + 1));
}
}  // namespace
}  // namespace pellora::test
