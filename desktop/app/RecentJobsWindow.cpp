/*
 * Shows recent job log entries in a table, with the selected entry's error text below it. Refresh
 * copies the entries into m_entries and fills the table in the same order, so a table row number
 * is also an index into m_entries. Selecting a row leads through the table's signal to
 * ShowSelected, which fills the error pane and enables or disables the copy button. Log fields
 * pass through Shown before they reach a widget.
 */
#include "desktop/app/RecentJobsWindow.h"

#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "common/LogText.h"
#include "desktop/router/UserInteraction.h"

namespace pellora
{
namespace
{
constexpr QSize kWindowSize{720, 480};
constexpr int kColumnCount = 4;

// A field as jobs.log shows it: a page's control characters, bidirectional
// controls and invalid UTF-8 as escapes, never raw in the window.
QString Shown(const std::string& field, LogTextLayout layout = LogTextLayout::OneLine)
{
    return QString::fromStdString(EscapeLogText(field, layout));
}

// The log keeps UTC; the person at the till thinks in local time.
QString LocalTime(const std::string& utc)
{
    // A time ending in Z is parsed as UTC, so 10:00:00Z shows as 12:00:00 where local time is two
    // hours ahead. Text that does not parse is shown escaped instead of leaving the cell blank.
    const QDateTime time = QDateTime::fromString(Shown(utc), Qt::ISODate);
    return time.isValid() ? time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : Shown(utc);
}

QTableWidgetItem* Cell(const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    return item;
}
}  // namespace

// Qt::Window keeps this a separate window even with a parent, which still owns it.
RecentJobsWindow::RecentJobsWindow(std::shared_ptr<const JobLog> log, QWidget* parent)
    : QWidget(parent, Qt::Window), m_log(std::move(log))
{
    setWindowTitle(QString::fromLatin1(ui::kApplicationTitle) + QStringLiteral(" - Recent Jobs"));
    resize(kWindowSize);

    m_table = new QTableWidget(0, kColumnCount, this);
    m_table->setHorizontalHeaderLabels(
        {QStringLiteral("Time"), QStringLiteral("Site"), QStringLiteral("Printer"), QStringLiteral("Status")});
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    connect(m_table, &QTableWidget::itemSelectionChanged, this, &RecentJobsWindow::ShowSelected);

    m_errorText = new QPlainTextEdit(this);
    m_errorText->setReadOnly(true);
    m_errorText->setPlaceholderText(QStringLiteral("No error"));

    m_copyButton = new QPushButton(QStringLiteral("Copy Error Text"), this);
    m_copyButton->setEnabled(false);
    connect(m_copyButton, &QPushButton::clicked, this, &RecentJobsWindow::CopyErrorText);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_copyButton);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_table, 3);
    layout->addWidget(new QLabel(QStringLiteral("Error text:"), this));
    layout->addWidget(m_errorText, 1);
    layout->addLayout(buttons);

    // Comes last because Refresh and ShowSelected use the table, the error pane and the button.
    Refresh();
}

void RecentJobsWindow::Refresh()
{
    // Replaced before the table changes: selection signals sent during the rebuild run
    // ShowSelected, which must look rows up in the new entries.
    m_entries = m_log->Recent(kEntryCount);
    std::reverse(m_entries.begin(), m_entries.end());
    m_table->clearSelection();
    m_table->setRowCount(static_cast<int>(m_entries.size()));
    for (int row = 0; row < static_cast<int>(m_entries.size()); ++row) {
        const JobLogEntry& entry = m_entries[static_cast<std::size_t>(row)];
        // Without a printer (a refused dialog job, say) the target tells where it was meant to go.
        const std::string& printer = entry.Printer.empty() ? entry.Target : entry.Printer;
        // The table takes ownership of each item and deletes the one it replaces.
        m_table->setItem(row, 0, Cell(LocalTime(entry.Time)));
        m_table->setItem(row, 1, Cell(Shown(entry.Site)));
        m_table->setItem(row, 2, Cell(Shown(printer)));
        m_table->setItem(row, 3, Cell(Shown(entry.Status)));
    }
    m_table->resizeColumnsToContents();
    if (!m_entries.empty()) {
        m_table->selectRow(0);
    }
    // An empty log with nothing selected before sends no selection signal, so the pane and button
    // are set here directly.
    ShowSelected();
}

void RecentJobsWindow::ShowSelected()
{
    const QList<QTableWidgetSelectionRange> ranges = m_table->selectedRanges();
    // Single selection leaves at most one row, so the first range is enough; -1 stands for no
    // selection.
    const int row = ranges.isEmpty() ? -1 : ranges.front().topRow();
    if (row < 0 || row >= static_cast<int>(m_entries.size())) {
        m_errorText->clear();
        m_copyButton->setEnabled(false);
        return;
    }
    const std::string& error = m_entries[static_cast<std::size_t>(row)].Error;
    // In full, with its line breaks and tabs.
    m_errorText->setPlainText(Shown(error, LogTextLayout::Multiline));
    m_copyButton->setEnabled(!error.empty());
}

void RecentJobsWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void RecentJobsWindow::CopyErrorText()
{
    // Takes the text from the pane, so the clipboard gets the escaped form and not the raw log
    // field.
    QGuiApplication::clipboard()->setText(m_errorText->toPlainText());
}
}  // namespace pellora
