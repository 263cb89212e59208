#include "desktop/spool/JobLog.h"

#include <QApplication>
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "desktop/router/RequestRouter.h"
#include "tests/support/CaptureListener.h"
#include "tests/support/JobMessageBuilder.h"
#include "tests/support/PrivateCupsd.h"
#include "tests/support/QtApplication.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/ScriptedInteraction.h"
#include "tests/support/SiteListHome.h"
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

// The real router with the test's scheduler, site lists and user, and the job
// log in the test's settings directory.
class JobLogTest : public test::SiteListHome
{
protected:
    JobLogTest() { m_label = &m_cups.AddCaptureQueue("Label"); }

    std::vector<JobOutcome> Send(const std::string& message)
    {
        std::vector<JobOutcome> outcomes = m_router.JobMessageReceived(message, kOrigin);
        m_log.Append(JobLogEntries(kOrigin, message, outcomes));
        return outcomes;
    }

    [[nodiscard]] std::vector<std::string> Lines() const
    {
        std::vector<std::string> lines;
        std::string text = test::ReadFile(m_log.File());
        for (std::size_t start = 0; start < text.size();) {
            const std::size_t end = text.find('\n', start);
            lines.push_back(text.substr(start, end - start));
            start = end == std::string::npos ? text.size() : end + 1;
        }
        return lines;
    }

    static constexpr const char* kOrigin = "https://shop.example:8443";
    QApplication& m_application = test::EnsureApplication();
    test::PrivateCupsd m_cups;
    test::CaptureListener* m_label = nullptr;
    test::ScriptedInteraction m_interaction;
    RequestRouter m_router{m_interaction};
    JobLog m_log{SettingsDirectory()};
};

TEST_F(JobLogTest, RawRefusedAndFailedNetworkJobsEachLeaveOneLine)
{
    test::WriteFile(WhiteList(), "shop.example:8443\n");
    testing::internal::CaptureStderr();
    Send(test::JobMessage("PCC=2|^XA^XZ", test::TargetBlock(1, "Label")));
    const test::RefusingPort closed;
    Send(test::JobMessage("ticket", test::TargetBlock(4, "|127.0.0.1|" + std::to_string(closed.Port()))));
    test::WriteFile(WhiteList(), "");
    test::WriteFile(BlackList(), "shop.example:8443\n");
    Send(test::JobMessage("blocked", test::TargetBlock(1, "Label")));
    const std::string stderrText = testing::internal::GetCapturedStderr();

    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 3U) << test::ReadFile(m_log.File());
    const std::vector<JobLogEntry> entries = m_log.Recent(100);
    ASSERT_EQ(entries.size(), 3U);
    const std::string network = "127.0.0.1:" + std::to_string(closed.Port());
    struct Expected
    {
        const char* Target;
        std::string Printer;
        std::uint64_t Bytes;
        const char* Copies;
        const char* Status;
        bool HasError;
    } const expected[] = {
        {"printer Label", "Label", 12, "2", "printed", false},
        {"", network, 6, "1", "failed", true},
        {"printer Label", "Label", 7, "1", "refused", true},
    };
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const JobLogEntry& entry = entries[i];
        EXPECT_EQ(entry.Site, "shop.example:8443");
        EXPECT_EQ(entry.Time.size(), 20U) << entry.Time;
        if (i != 1) {
            EXPECT_EQ(entry.Target, expected[i].Target);
        }
        EXPECT_EQ(entry.Printer, expected[i].Printer) << i;
        EXPECT_EQ(entry.Bytes, expected[i].Bytes) << i;
        EXPECT_EQ(entry.Copies, expected[i].Copies) << i;
        EXPECT_EQ(entry.Status, expected[i].Status) << i;
        EXPECT_EQ(entry.Error.empty(), !expected[i].HasError) << entry.Error;
        EXPECT_EQ(entry.Error, i == 0 ? std::string() : m_interaction.Messages[i - 1].Text.toStdString()) << i;
    }
    EXPECT_EQ(entries[1].Target, "network |127.0.0.1|" + std::to_string(closed.Port()));
    // Each also went to standard error as one line.
    for (const char* status : {") printed", ") failed: ", ") refused: "}) {
        EXPECT_NE(stderrText.find("shop.example:8443 job for "), std::string::npos) << stderrText;
        EXPECT_NE(stderrText.find(status), std::string::npos) << status << "\n" << stderrText;
    }
    struct stat info
    {
    };
    ASSERT_EQ(::stat(m_log.File().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600U);
}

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
}  // namespace
}  // namespace pellora
