/*
 * Checks the recent jobs window against a JobLog that writes to a temporary directory. Entries go
 * in through the fixture's Log, or as raw bytes where a test needs a line that Append did not
 * write. A window built on the same log is then compared with them, cell by cell and through its
 * error text and copy button. Log before building the window, or call Refresh afterwards, as the
 * tests do.
 */
#include "desktop/app/RecentJobsWindow.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

#include "tests/support/QtApplication.h"
#include "tests/support/TemporaryDirectory.h"

namespace pellora
{
namespace
{
class RecentJobsWindowTest : public ::testing::Test
{
protected:
    RecentJobsWindowTest() { test::EnsureApplication(); }

    // Appends `count` entries that differ only in their site. All carry the same time, so a test
    // of the order relies on the order of appending, not on the clock.
    void Log(std::size_t count, std::string_view status, std::string_view error = {})
    {
        std::vector<JobLogEntry> entries;
        for (std::size_t i = 0; i < count; ++i) {
            // The number runs on across calls: Log(150) and then Log(1) give shop0 to shop149,
            // then shop150.
            entries.push_back({"2026-12-17T17:40:00Z", "shop" + std::to_string(m_next++) + ".example", "printer Label",
                               "Label", 9, "1", std::string(status), std::string(error)});
        }
        // Captured and dropped, so that what Append writes to standard error stays out of the test
        // output.
        testing::internal::CaptureStderr();
        m_log->Append(entries);
        static_cast<void>(testing::internal::GetCapturedStderr());
    }

    // The cell must exist: item() returns null outside the table, so check the row count first.
    [[nodiscard]] QString Cell(const RecentJobsWindow& window, int row, int column) const
    {
        return window.Table()->item(row, column)->text();
    }

    // Declared before m_log, whose initialiser needs the path; the log is also destroyed before
    // its directory.
    test::TemporaryDirectory m_directory;
    std::shared_ptr<JobLog> m_log = std::make_shared<JobLog>(m_directory.Path());
    std::size_t m_next = 0;
};

TEST_F(RecentJobsWindowTest, ListsTheLastHundredNewestFirst)
{
    Log(150, "printed");
    Log(1, "refused", "The request is invalid. The print job has been cancelled");
    const RecentJobsWindow window(m_log);
    ASSERT_EQ(window.Table()->rowCount(), 100);
    ASSERT_EQ(window.Table()->columnCount(), 4);
    EXPECT_EQ(window.Table()->horizontalHeaderItem(0)->text(), "Time");
    EXPECT_EQ(window.Table()->horizontalHeaderItem(1)->text(), "Site");
    EXPECT_EQ(window.Table()->horizontalHeaderItem(2)->text(), "Printer");
    EXPECT_EQ(window.Table()->horizontalHeaderItem(3)->text(), "Status");
    EXPECT_EQ(Cell(window, 0, 1), "shop150.example");
    EXPECT_EQ(Cell(window, 0, 2), "Label");
    EXPECT_EQ(Cell(window, 0, 3), "refused");
    EXPECT_EQ(Cell(window, 1, 3), "printed");
    // 151 entries, shop0 to shop150, are cut to the newest 100: row 0 is shop150, row 99 is
    // shop51.
    EXPECT_EQ(Cell(window, 99, 1), "shop51.example");
    // Only the start of the date is compared, so 17 and 18 December both pass and the machine's
    // time zone cannot fail the test.
    EXPECT_TRUE(Cell(window, 0, 0).startsWith("2026-12-1")) << Cell(window, 0, 0).toStdString();
}

TEST_F(RecentJobsWindowTest, ShowsAndCopiesTheSelectedErrorInFull)
{
    const std::string error = "An error has occurred and the job was cancelled. Details:\r\nline two\twith a tab";
    Log(1, "failed", error);
    Log(1, "printed");
    RecentJobsWindow window(m_log);
    // The newest is selected and has no error to copy.
    EXPECT_TRUE(window.ErrorText()->toPlainText().isEmpty());
    EXPECT_FALSE(window.CopyButton()->isEnabled());

    window.Table()->selectRow(1);
    // The text widget keeps a line break as a single \n, so the logged \r\n is converted before
    // comparing.
    EXPECT_EQ(window.ErrorText()->toPlainText(), QString::fromStdString(error).replace("\r\n", "\n"));
    EXPECT_TRUE(window.ErrorText()->isReadOnly());
    ASSERT_TRUE(window.CopyButton()->isEnabled());
    // Emptied first, so that text left from before cannot pass for a copy.
    QGuiApplication::clipboard()->clear();
    window.CopyButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), window.ErrorText()->toPlainText());

    // A refresh shows what was logged meanwhile.
    Log(1, "cancelled", "The print job was cancelled by the user.");
    window.Refresh();
    EXPECT_EQ(window.Table()->rowCount(), 3);
    EXPECT_EQ(Cell(window, 0, 3), "cancelled");
    // Row 1 was selected before the refresh and now holds the printed job, which has no error.
    // This text therefore shows that the selection went to the new row 0.
    EXPECT_EQ(window.ErrorText()->toPlainText(), "The print job was cancelled by the user.");
}

// True when the text has a character that a widget would obey or hide
// rather than show: a control (tabs and line breaks where allowed), a
// bidirectional control, a line separator, or the replacement character that
// stands for invalid UTF-8.
bool HasHiddenCharacter(const QString& text, bool layoutAllowed)
{
    return std::any_of(text.begin(), text.end(), [&](QChar c) {
        const char16_t code = c.unicode();
        if (layoutAllowed && (code == u'\t' || code == u'\n' || code == u'\r')) {
            return false;
        }
        // Tests single UTF-16 units, which is enough because the listed characters all lie below
        // 0x10000.
        return code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x061C || code == 0x200E || code == 0x200F ||
               (code >= 0x2028 && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069) || code == 0xFFFD;
    });
}

// What a page sent shows as jobs.log shows it, also from a log written before
// bidirectional controls and invalid UTF-8 were escaped.
TEST_F(RecentJobsWindowTest, ShowsAPagesControlCharactersEscaped)
{
    {
        // The inner block closes the file, so this line is on disk before Append adds the newer
        // one.
        std::ofstream older(m_directory / "jobs.log", std::ios::binary);
        // The literal is split after \x9B because a hex escape would take the following "e" as
        // another digit.
        older << "2026-12-17T17:40:00Z\thttps://old.example\xE2\x80\xAE\tprinter Label\tLab\xC2\x9B"
                 "el\t9\t1\t"
                 "printed\t\xE2\x81\xA6\xFFraw\n";
    }
    testing::internal::CaptureStderr();
    // The empty fourth field makes the Printer column fall back to the third. The last three bytes
    // encode a surrogate, which is invalid UTF-8, so they are expected escaped byte by byte.
    m_log->Append({{"2026-12-17T17:40:01Z", "https://evil.example\xE2\x80\xAE\x1b[2J", "printer \xC2\x85X", "", 9, "1",
                    "failed", "Details:\r\nline two\twith a tab\x1b[31m\xC2\x9B\xE2\x80\x8F\xED\xA0\x80"}});
    static_cast<void>(testing::internal::GetCapturedStderr());
    RecentJobsWindow window(m_log);
    ASSERT_EQ(window.Table()->rowCount(), 2);
    EXPECT_EQ(Cell(window, 0, 1).toStdString(), "https://evil.example\\u202e\\x1b[2J");
    EXPECT_EQ(Cell(window, 0, 2).toStdString(), "printer \\u0085X");
    EXPECT_EQ(window.ErrorText()->toPlainText().toStdString(),
              "Details:\nline two\twith a tab\\x1b[31m\\u009b\\u200f\\xed\\xa0\\x80");
    EXPECT_EQ(Cell(window, 1, 1).toStdString(), "https://old.example\\u202e");
    EXPECT_EQ(Cell(window, 1, 2).toStdString(), "Lab\\u009bel");
    for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < window.Table()->columnCount(); ++column) {
            EXPECT_FALSE(HasHiddenCharacter(Cell(window, row, column), false)) << row << ", " << column;
        }
        window.Table()->selectRow(row);
        EXPECT_FALSE(HasHiddenCharacter(window.ErrorText()->toPlainText(), true)) << row;
    }
    // Relies on the loop having left row 1, the older entry, selected.
    EXPECT_EQ(window.ErrorText()->toPlainText().toStdString(), "\\u2066\\xffraw");
}

TEST_F(RecentJobsWindowTest, EscapeClosesIt)
{
    RecentJobsWindow window(m_log);
    window.show();
    ASSERT_TRUE(window.isVisible());
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // sendEvent delivers the key before it returns, so no event loop has to run before the check.
    QApplication::sendEvent(&window, &escape);
    EXPECT_FALSE(window.isVisible());
}

TEST_F(RecentJobsWindowTest, EmptyWithoutALog)
{
    const RecentJobsWindow window(std::make_shared<JobLog>(m_directory / "missing"));
    EXPECT_EQ(window.Table()->rowCount(), 0);
    EXPECT_FALSE(window.CopyButton()->isEnabled());
}
}  // namespace
}  // namespace pellora
