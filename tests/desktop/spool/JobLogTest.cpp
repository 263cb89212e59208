#include "desktop/spool/JobLog.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>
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
    for (const char* broken : {"", "a\tb", "t\ts\tx\tp\tnine\t1\tprinted\t", "t\ts\tx\tp\t9\t1\tprinted\t\\q",
                               "t\ts\tx\tp\t9\t1\tprinted\t\\x4", "t\ts\tx\tp\t9\t1\tprinted\tend\\",
                               "t\ts\tx\tp\t9\t1\tprinted\t\textra"}) {
        EXPECT_FALSE(ParseJobLogLine(broken).has_value()) << broken;
    }
}

class JobLogTest : public ::testing::Test
{
protected:
    [[nodiscard]] fs::path SettingsDirectory() const { return m_directory.Path(); }

    test::TemporaryDirectory m_directory;
    JobLog m_log{SettingsDirectory()};
};

TEST_F(JobLogTest, RotatesAtItsSizeKeepingOneOlderFile)
{
    // About 4 KiB a line: the log passes 1 MiB twice.
    const std::string error(4000, 'e');
    constexpr int kEntries = 600;
    testing::internal::CaptureStderr();
    for (int i = 0; i < kEntries; ++i) {
        m_log.Append({{"t", "shop.example", "default", "", static_cast<std::uint64_t>(i), "1", "failed", error}});
    }
    static_cast<void>(testing::internal::GetCapturedStderr());
    ASSERT_TRUE(fs::exists(m_log.OlderFile()));
    EXPECT_LE(fs::file_size(m_log.File()), JobLog::kMaxBytes);
    EXPECT_LE(fs::file_size(m_log.OlderFile()), JobLog::kMaxBytes);
    EXPECT_GT(fs::file_size(m_log.OlderFile()), JobLog::kMaxBytes - 4100);
    std::vector<std::string> names;
    for (const auto& file : fs::directory_iterator(SettingsDirectory())) {
        names.push_back(file.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"jobs.log", "jobs.log.1"}));

    const std::vector<JobLogEntry> recent = m_log.Recent(100);
    ASSERT_EQ(recent.size(), 100U);
    for (std::size_t i = 0; i < recent.size(); ++i) {
        EXPECT_EQ(recent[i].Bytes, kEntries - 100 + i);
    }
    // Both files together, in order, without a gap at the rotation.
    const std::vector<JobLogEntry> all = m_log.Recent(kEntries);
    ASSERT_GT(all.size(), 256U);
    for (std::size_t i = 1; i < all.size(); ++i) {
        EXPECT_EQ(all[i].Bytes, all[i - 1].Bytes + 1);
    }
}

// The lanes write their jobs' lines as they end, several at once: no line is
// split or lost, also across a rotation.
TEST_F(JobLogTest, LanesWritingAtOnceLoseNoLineAcrossARotation)
{
    constexpr int kLanes = 4;
    constexpr int kEntriesPerLane = 150;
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
