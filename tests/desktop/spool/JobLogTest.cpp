#include "desktop/spool/JobLog.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "tests/support/TemporaryDirectory.h"

namespace pellora
{
namespace
{
namespace fs = std::filesystem;

TEST(JobLogLineTest, OneLineWhateverThePageSentAndBackAgain)
{
    const JobLogEntry entries[] = {
        {"2026-12-17T17:40:00Z", "shop.example", "printer Label", "Label", 9, "2", "printed", ""},
        {"2026-12-17T17:40:01Z", "a.example\r\n2026 forged", "printer \tA\\B", "", 0, "", "failed",
         "An error has occurred and the job was cancelled. Details:\r\nline two\x1b[31m\x7f"},
        {"t", "\xC3\xA4.example", "network |10.0.0.5|9100", "10.0.0.5:9100", 4294967296ULL, "files", "refused", "\\x"},
        {"t", "https://evil.example\xE2\x80\xAE",
         "printer \xC2\x9B"
         "2JLabel",
         "Label\xFF\x9b", 1, "1", "failed", "\xE2\x81\xA6\xED\xA0\x80\xC0\xAF\xE2\x82 \\u202e"},
    };
    for (const JobLogEntry& entry : entries) {
        const std::string line = JobLogLine(entry);
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
        for (const char c : line) {
            EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 && c != '\t') << line;
        }
        EXPECT_EQ(ParseJobLogLine(line), entry) << line;
    }
    EXPECT_EQ(JobLogLine(entries[0]), "2026-12-17T17:40:00Z\tshop.example\tprinter Label\tLabel\t9\t2\tprinted\t");
    EXPECT_EQ(JobLogLine(entries[3]),
              "t\thttps://evil.example\\u202e\tprinter \\u009b2JLabel\tLabel\\xff\\x9b\t1\t1\tfailed\t"
              "\\u2066\\xed\\xa0\\x80\\xc0\\xaf\\xe2\\x82 \\\\u202e");
    for (const char* broken : {"", "a\tb", "t\ts\tx\tp\tnine\t1\tprinted\t", "t\ts\tx\tp\t9\t1\tprinted\t\\q",
                               "t\ts\tx\tp\t9\t1\tprinted\t\\x4", "t\ts\tx\tp\t9\t1\tprinted\tend\\",
                               "t\ts\tx\tp\t9\t1\tprinted\t\textra"}) {
        EXPECT_FALSE(ParseJobLogLine(broken).has_value()) << broken;
    }
}

// The error text is cut at 4096 bytes, never inside a character.
TEST(JobLogLineTest, CutsALongErrorTextBetweenCharacters)
{
    const std::string umlaut = "\xC3\xA4";
    for (const std::size_t before : {4094U, 4095U}) {
        const JobLogEntry entry{"t", "s", "x", "p", 1, "1", "failed", std::string(before, 'e') + umlaut + "more"};
        const std::optional<JobLogEntry> parsed = ParseJobLogLine(JobLogLine(entry));
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(parsed->Error, std::string(before, 'e') + (before + umlaut.size() <= 4096 ? umlaut : ""));
    }
}

class JobLogTest : public ::testing::Test
{
protected:
    [[nodiscard]] fs::path SettingsDirectory() const { return m_directory.Path(); }

    test::TemporaryDirectory m_directory;
    JobLog m_log{SettingsDirectory()};
};

// Appends the entries as one message's, dropping what goes to standard error.
void AppendQuietly(const JobLog& log, const std::vector<JobLogEntry>& entries)
{
    testing::internal::CaptureStderr();
    log.Append(entries);
    static_cast<void>(testing::internal::GetCapturedStderr());
}

std::vector<std::string> FileNames(const fs::path& directory)
{
    std::vector<std::string> names;
    for (const auto& file : fs::directory_iterator(directory)) {
        names.push_back(file.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(JobLogTest, RotatesAtItsSizeKeepingOneOlderFile)
{
    // About 4 KiB a line: the log passes 4 MiB twice.
    const std::string error(4000, 'e');
    constexpr std::size_t kEntries = 2400;
    for (std::size_t i = 0; i < kEntries; ++i) {
        AppendQuietly(m_log, {{"t", "shop.example", "default", "", i, "1", "failed", error}});
    }
    ASSERT_TRUE(fs::exists(m_log.OlderFile()));
    EXPECT_LE(fs::file_size(m_log.File()), JobLog::kMaxFileBytes);
    EXPECT_LE(fs::file_size(m_log.OlderFile()), JobLog::kMaxFileBytes);
    EXPECT_GT(fs::file_size(m_log.OlderFile()), JobLog::kMaxFileBytes - 4100);
    EXPECT_EQ(FileNames(SettingsDirectory()), (std::vector<std::string>{"jobs.log", "jobs.log.1"}));

    const std::vector<JobLogEntry> recent = m_log.Recent(100);
    ASSERT_EQ(recent.size(), 100U);
    for (std::size_t i = 0; i < recent.size(); ++i) {
        EXPECT_EQ(recent[i].Bytes, kEntries - 100 + i);
    }
    // Both files together, in order, without a gap at the rotation.
    const std::vector<JobLogEntry> all = m_log.Recent(kEntries);
    ASSERT_GT(all.size(), 1024U);
    for (std::size_t i = 1; i < all.size(); ++i) {
        EXPECT_EQ(all[i].Bytes, all[i - 1].Bytes + 1);
    }
}

// The attack wrote a line for each of 2 x 15,000 junk messages, and a job
// printed before them was gone from both files. Now a job stays until 10,000
// entries have come after it, however short theirs are, and the files never
// take more than 8 MiB.
TEST_F(JobLogTest, KeepsTheLastTenThousandEntriesAcrossBothFiles)
{
    const JobLogEntry job{"2026-12-17T17:40:00Z", "shop.example", "printer Label", "Label", 9, "1", "printed", ""};
    AppendQuietly(m_log, {job});
    // Numbered on from the job's bytes, so that every entry follows the one before.
    std::uint64_t written = job.Bytes;
    const auto flood = [&](std::size_t count) {
        std::vector<JobLogEntry> entries;
        for (std::size_t i = 0; i < count; ++i) {
            entries.push_back({"t", "junk.example", "", "", ++written, "", "refused", "not a job"});
        }
        AppendQuietly(m_log, entries);
    };
    flood(JobLog::kMaxFileLines - 1);
    std::vector<JobLogEntry> kept = m_log.Recent(JobLog::kMaxFileLines);
    ASSERT_EQ(kept.size(), JobLog::kMaxFileLines);
    EXPECT_EQ(kept.front(), job);
    EXPECT_FALSE(fs::exists(m_log.OlderFile()));
    // The log is full: the next entry begins a new one.
    flood(1);
    ASSERT_TRUE(fs::exists(m_log.OlderFile()));
    EXPECT_EQ(m_log.Recent(2 * JobLog::kMaxFileLines).front(), job);

    // Written one message at a time or in large groups, a new JobLog each time
    // (as after a restart): always the last 10,000, never more than 20,000.
    for (const std::size_t count : {1U, 4999U, 5000U, 1U, 9999U, 3U}) {
        flood(count);
        JobLog reopened(SettingsDirectory());
        AppendQuietly(reopened, {{"t", "junk.example", "", "", ++written, "", "refused", "not a job"}});
        const std::vector<JobLogEntry> all = reopened.Recent(3 * JobLog::kMaxFileLines);
        ASSERT_GE(all.size(), JobLog::kMaxFileLines);
        EXPECT_LE(all.size(), 2 * JobLog::kMaxFileLines);
        EXPECT_EQ(all.back().Bytes, written);
        for (std::size_t i = 1; i < all.size(); ++i) {
            ASSERT_EQ(all[i].Bytes, all[i - 1].Bytes + 1);
        }
        EXPECT_LE(fs::file_size(m_log.File()) + fs::file_size(m_log.OlderFile()), 2 * JobLog::kMaxFileBytes);
        EXPECT_EQ(FileNames(SettingsDirectory()), (std::vector<std::string>{"jobs.log", "jobs.log.1"}));
    }
}

// What a page chose shows escaped in the file and on standard error, and
// reads back as the page sent it.
TEST_F(JobLogTest, APagesControlCharactersShowEscapedInTheFileAndOnStandardError)
{
    const JobLogEntry entry{"2026-12-17T17:40:00Z",
                            "https://evil.example\xE2\x80\xAE",
                            "printer \xC2\x9B"
                            "2J\x1b[31mLabel\xFF",
                            "",
                            9,
                            "1",
                            "refused",
                            "\xE2\x81\xA6"
                            "bad\xC2\x85name\x9b\xE2\x80\x8F\r\nforged"};
    testing::internal::CaptureStderr();
    m_log.Append({entry});
    const std::string standardError = testing::internal::GetCapturedStderr();
    std::ifstream file(m_log.File(), std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());

    EXPECT_EQ(written,
              "2026-12-17T17:40:00Z\thttps://evil.example\\u202e\tprinter \\u009b2J\\x1b[31mLabel\\xff\t\t9\t1\t"
              "refused\t\\u2066bad\\u0085name\\x9b\\u200f\\r\\nforged\n");
    EXPECT_NE(standardError.find(" https://evil.example\\u202e job for printer \\u009b2J\\x1b[31mLabel\\xff (9 bytes, "
                                 "copies 1) refused: \\u2066bad\\u0085name\\x9b\\u200f\\r\\nforged\n"),
              std::string::npos)
        << standardError;
    for (const std::string& text : {written, standardError}) {
        for (const std::string_view raw :
             {"\xE2\x80\xAE", "\xC2\x9B", "\x1b", "\xFF", "\xE2\x81\xA6", "\xC2\x85", "\x9b", "\xE2\x80\x8F", "\r"}) {
            EXPECT_EQ(text.find(raw), std::string::npos) << text;
        }
    }
    EXPECT_EQ(m_log.Recent(1), std::vector<JobLogEntry>{entry});
}

// The lanes write their jobs' lines as they end, several at once: no line is
// split or lost, also across a rotation.
TEST_F(JobLogTest, LanesWritingAtOnceLoseNoLineAcrossARotation)
{
    // About 4.9 MB in all: the log rotates once.
    constexpr int kLanes = 4;
    constexpr int kEntriesPerLane = 600;
    const std::string error(2000, 'e');
    testing::internal::CaptureStderr();
    std::vector<std::thread> lanes;
    lanes.reserve(kLanes);
    for (int lane = 0; lane < kLanes; ++lane) {
        lanes.emplace_back([&, lane] {
            for (int i = 0; i < kEntriesPerLane; ++i) {
                m_log.Append({{"t", "lane" + std::to_string(lane), "default", "", static_cast<std::uint64_t>(i), "1",
                               "failed", error}});
            }
        });
    }
    for (std::thread& lane : lanes) {
        lane.join();
    }
    static_cast<void>(testing::internal::GetCapturedStderr());
    ASSERT_TRUE(fs::exists(m_log.OlderFile()));
    // Every line of both files reads back whole, and each lane's lines follow
    // each other without a gap since the oldest one kept.
    std::map<std::string, std::vector<std::uint64_t>> byLane;
    for (const JobLogEntry& entry : m_log.Recent(std::size_t{kLanes} * kEntriesPerLane)) {
        EXPECT_EQ(entry.Error, error);
        byLane[entry.Site].push_back(entry.Bytes);
    }
    ASSERT_EQ(byLane.size(), static_cast<std::size_t>(kLanes));
    for (const auto& [lane, numbers] : byLane) {
        EXPECT_EQ(numbers.back(), kEntriesPerLane - 1U) << lane;
        for (std::size_t i = 1; i < numbers.size(); ++i) {
            EXPECT_EQ(numbers[i], numbers[i - 1] + 1) << lane;
        }
    }
}
}  // namespace
}  // namespace pellora
