/*
 * Runs one print job at a time on a named printer through a QPrinter and a QPainter. The
 * constructor waits for the program-wide turn, kept in m_turn, and then sets up the printer.
 * Title, copies and orientation must be set before BeginDocument, since Qt does not change them on
 * an active printer; drawing belongs between BeginDocument and EndDocument.
 */
#include "desktop/printing/PrinterCanvas.h"

#include <QPageLayout>
#include <QPageSize>
#include <QPrinterInfo>
#include <algorithm>

#include "desktop/jobs/JobError.h"
#include "desktop/printing/PrintingConstants.h"

namespace pellora
{
namespace
{
CountingGate& CanvasTurns()
{
    // A single place makes canvases of different threads wait for each other. The static is
    // created on first use, which C++ makes thread-safe.
    static CountingGate turns(1);
    return turns;
}
}  // namespace

PrinterCanvas::PrinterCanvas(const std::string& printerName, const StopSignal& stop)
    : m_turn(CanvasTurns().Take(stop)), m_printerName(printerName), m_printer(QPrinter::HighResolution)
{
    const QString name = QString::fromStdString(printerName);
    // An empty name must not reach setPrinterName, where Qt would switch to PDF output.
    if (name.isEmpty() || !QPrinterInfo::availablePrinterNames().contains(name)) {
        throw JobError(FailureReason::PrinterNotFound,
                       QString::fromLatin1(printing::kPrinterMissing).arg(name).toStdString());
    }
    m_printer.setPrinterName(name);
    // Without it pictures reach the printer in grey.
    m_printer.setColorMode(QPrinter::Color);
    // Qt keeps the page size of whatever printer it set up first; take this
    // printer's own. A queue without a driver names none: then A4.
    QPageSize pageSize = QPrinterInfo::printerInfo(name).defaultPageSize();
    if (!pageSize.isValid()) {
        pageSize = QPageSize(QPageSize::A4);
    }
    m_printer.setPageSize(pageSize);
}

PrinterCanvas::~PrinterCanvas()
{
    // Covers a run left by an exception: the painter has to end while m_printer still exists.
    if (m_painter.isActive()) {
        m_painter.end();
    }
}

void PrinterCanvas::SetTitle(const QString& title)
{
    m_printer.setDocName(title);
}

void PrinterCanvas::SetCopies(int copies)
{
    // Zero or negative counts print one copy.
    m_printer.setCopyCount(std::max(copies, 1));
}

void PrinterCanvas::SetOrientation(PageOrientation orientation)
{
    switch (orientation) {
    case PageOrientation::Portrait:
        m_printer.setPageOrientation(QPageLayout::Portrait);
        break;
    case PageOrientation::Landscape:
        m_printer.setPageOrientation(QPageLayout::Landscape);
        break;
    case PageOrientation::Unchanged:
        break;
    }
}

void PrinterCanvas::BeginDocument()
{
    if (!m_painter.begin(&m_printer)) {
        throw JobError(
            FailureReason::PrintFailed,
            QString::fromLatin1(printing::kPrintRunFailed).arg(QString::fromStdString(m_printerName)).toStdString());
    }
}

void PrinterCanvas::EndDocument()
{
    if (m_painter.isActive()) {
        m_painter.end();
    }
}

int PrinterCanvas::HorizontalResolution() const
{
    return m_printer.logicalDpiX();
}

int PrinterCanvas::VerticalResolution() const
{
    return m_printer.logicalDpiY();
}

QSize PrinterCanvas::PrintableSize() const
{
    // Follows the current orientation, so it must be asked after SetOrientation. The size is in
    // pixels at the printer's resolution: 8 by 10 printable inches at 600 dpi give 4800x6000.
    return m_printer.pageLayout().paintRectPixels(m_printer.resolution()).size();
}

void PrinterCanvas::StretchDraw(const QRect& target, const QImage& picture)
{
    // Width and height are scaled separately to fill the target, so proportions hold only if the
    // rectangle keeps them.
    m_painter.drawImage(target, picture);
}
}  // namespace pellora
