#pragma once

#include <QImage>
#include <QPainter>
#include <QPrinter>
#include <QRect>
#include <QSize>
#include <QString>
#include <string>

#include "desktop/printing/CountingGate.h"
#include "desktop/printing/ImageOptions.h"

namespace pellora
{
class StopSignal;

// One print run on the drawing surface of a CUPS printer: set the title,
// copies and orientation, begin the document, draw, end the document, which
// hands the job to CUPS (as one PDF job). A begun document is ended when the
// object goes, on every path.
//
// Any thread, one object per run. Qt paints on a printer from any thread, but
// its printer lookup (QPrinterInfo, the CUPS print plugin) is not made for
// several at once: the canvases of all threads take turns, each holding the
// turn from its construction to its end.
class PrinterCanvas
{
public:
    // A run in colour on the named printer with the printer's own page size,
    // once it is this canvas's turn. Throws Error when no printer has that
    // name: Qt would silently take the default printer instead; JobCancelled
    // when the stop is requested before the turn came.
    PrinterCanvas(const std::string& printerName, const StopSignal& stop);
    ~PrinterCanvas();
    PrinterCanvas(const PrinterCanvas&) = delete;
    PrinterCanvas& operator=(const PrinterCanvas&) = delete;

    void SetTitle(const QString& title);
    // Copies below 1 count as 1.
    void SetCopies(int copies);
    void SetOrientation(PageOrientation orientation);

    // Throws Error when the printer cannot start the job.
    void BeginDocument();
    void EndDocument();

    // Dots per inch, and the printable area in device pixels; the drawing
    // origin is the printable area's top-left corner.
    [[nodiscard]] int HorizontalResolution() const;
    [[nodiscard]] int VerticalResolution() const;
    [[nodiscard]] QSize PrintableSize() const;

    // Draws the picture stretched into the rectangle (device pixels).
    void StretchDraw(const QRect& target, const QImage& picture);

private:
    // First: taken before the printer is set up, given back after it is gone.
    CountingGate::Slot m_turn;
    std::string m_printerName;
    QPrinter m_printer;
    QPainter m_painter;
};
}  // namespace pellora
