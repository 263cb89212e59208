#include "desktop/app/RecentJobsWindow.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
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

    void Log(std::size_t count, std::string_view status, std::string_view error = {})
    {
        std::vector<JobLogEntry> entries;
        for (std::size_t i = 0; i < count; ++i) {
            entries.push_back({"2026-12-17T17:40:00Z", "shop" + std::to_string(m_next++) + ".example", "printer Label",
                               "Label", 9, "1", std::string(status), std::string(error)});
        }
        testing::internal::CaptureStderr();
        m_log->Append(entries);
        static_cast<void>(testing::internal::GetCapturedStderr());
    }

    [[nodiscard]] QString Cell(const RecentJobsWindow& window, int row, int column) const
    {
        return window.Table()->item(row, column)->text();
    }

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
    EXPECT_EQ(Cell(window, 99, 1), "shop51.example");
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
    EXPECT_EQ(window.ErrorText()->toPlainText(), QString::fromStdString(error).replace("\r\n", "\n"));
    EXPECT_TRUE(window.ErrorText()->isReadOnly());
    ASSERT_TRUE(window.CopyButton()->isEnabled());
    QGuiApplication::clipboard()->clear();
    window.CopyButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), window.ErrorText()->toPlainText());

    // A refresh shows what was logged meanwhile.
    Log(1, "cancelled", "The print job was cancelled by the user.");
    window.Refresh();
    EXPECT_EQ(window.Table()->rowCount(), 3);
    EXPECT_EQ(Cell(window, 0, 3), "cancelled");
    EXPECT_EQ(window.ErrorText()->toPlainText(), "The print job was cancelled by the user.");
}

TEST_F(RecentJobsWindowTest, EscapeClosesIt)
{
    RecentJobsWindow window(m_log);
    window.show();
    ASSERT_TRUE(window.isVisible());
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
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
