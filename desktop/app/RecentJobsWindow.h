#pragma once

#include <QWidget>
#include <cstddef>
#include <memory>
#include <vector>

#include "desktop/spool/JobLog.h"

class QPlainTextEdit;
class QPushButton;
class QTableWidget;

namespace pellora
{
// "Recent Jobs": the last entries of the job log, newest first, with time,
// site, printer and status, and below the full error text of the selected
// entry with a button that copies it, so that staff can pass it on. Fields
// show escaped as jobs.log writes them (the error text keeps its line breaks
// and tabs), so a page's control characters never reach the widgets raw.
// Escape closes it, as it does a dialog.
class RecentJobsWindow : public QWidget
{
    Q_OBJECT

public:
    static constexpr std::size_t kEntryCount = 100;

    // Shows the entries of that log.
    explicit RecentJobsWindow(std::shared_ptr<const JobLog> log, QWidget* parent = nullptr);

    // Reads the log again and selects the newest entry.
    void Refresh();

    [[nodiscard]] QTableWidget* Table() const noexcept { return m_table; }
    [[nodiscard]] QPlainTextEdit* ErrorText() const noexcept { return m_errorText; }
    [[nodiscard]] QPushButton* CopyButton() const noexcept { return m_copyButton; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void ShowSelected();
    void CopyErrorText();

    std::shared_ptr<const JobLog> m_log;
    std::vector<JobLogEntry> m_entries;  // newest first, as the table shows them
    // Owned by the window, as its children.
    QTableWidget* m_table = nullptr;
    QPlainTextEdit* m_errorText = nullptr;
    QPushButton* m_copyButton = nullptr;
};
}  // namespace pellora
