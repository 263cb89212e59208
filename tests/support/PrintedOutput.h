#pragma once

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QRect>
#include <algorithm>
#include <cups/cups.h>
#include <string>
#include <vector>

#include "common/ChildProcess.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/support/ZipArchiveBuilder.h"

// Documents for file printing tests, made by the tests themselves, and ways to
// look at what reached a printer: the jobs CUPS recorded and the pages of a
// captured PDF. Header-only; the tests that use it link Qt and libcups through
// the desktop library.
namespace pellora::test
{
// A picture of one colour in the given format ("PNG", "BMP", "JPG", "PPM", ...).
inline std::string PictureBytes(QSize size, const QColor& colour, const char* format = "PNG")
{
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, format);
    return bytes.toStdString();
}

// A one-page PDF with a filled rectangle in the colour.
inline std::string PdfBytes(const QColor& colour)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        QPainter painter(&writer);
        painter.fillRect(QRect(0, 0, 2000, 1000), colour);
    }
    return bytes.toStdString();
}

// The smallest OpenDocument text LibreOffice opens: one paragraph.
inline std::string OdtBytes(const std::string& paragraph)
{
    const std::string manifest = R"(<?xml version="1.0" encoding="UTF-8"?>
<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" manifest:version="1.2">
 <manifest:file-entry manifest:full-path="/" manifest:media-type="application/vnd.oasis.opendocument.text"/>
 <manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/>
</manifest:manifest>)";
    const std::string content =
        R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
        R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.2">)"
        "<office:body><office:text><text:p>" +
        paragraph + "</text:p></office:text></office:body></office:document-content>";
    return BuildZip({{"mimetype", "application/vnd.oasis.opendocument.text"},
                     {"META-INF/manifest.xml", manifest},
                     {"content.xml", content}});
}

// A document long enough to keep LibreOffice busy for seconds (some 200
// pages).
inline std::string LongDocument()
{
    std::string paragraphs;
    for (int paragraph = 0; paragraph < 6000; ++paragraph) {
        paragraphs += std::to_string(paragraph) + " A long letter that keeps the converter busy.</text:p><text:p>";
    }
    return OdtBytes(paragraphs);
}

// The text of a PDF (pdftotext).
inline std::string PdfText(const std::string& pdf)
{
    const TemporaryDirectory directory;
    WriteFile(directory / "in.pdf", pdf);
    return RunCommand("/usr/bin/pdftotext", {(directory / "in.pdf").string(), "-"}).Output;
}

// The first page of a PDF as a picture at the given resolution (pdftoppm).
inline QImage RasterisePdf(const std::string& pdf, int dotsPerInch)
{
    const TemporaryDirectory directory;
    WriteFile(directory / "in.pdf", pdf);
    RunCommand("/usr/bin/pdftoppm", {"-r", std::to_string(dotsPerInch), "-singlefile", "-f", "1", "-l", "1",
                                     (directory / "in.pdf").string(), (directory / "page").string()});
    return QImage(QString::fromStdString((directory / "page.ppm").string()));
}

// The bounding box of the pixels that are clearly of the colour; empty when
// there are none.
inline QRect ColourBox(const QImage& page, const QColor& colour)
{
    constexpr int kTolerance = 60;
    QRect box;
    for (int y = 0; y < page.height(); ++y) {
        for (int x = 0; x < page.width(); ++x) {
            const QColor pixel = page.pixelColor(x, y);
            if (std::abs(pixel.red() - colour.red()) < kTolerance &&
                std::abs(pixel.green() - colour.green()) < kTolerance &&
                std::abs(pixel.blue() - colour.blue()) < kTolerance) {
                box |= QRect(x, y, 1, 1);
            }
        }
    }
    return box;
}

// Where Qt's drawing origin (the printable area's top-left corner) sits on the
// page of the printer, in inches.
inline QPointF PrintableOrigin(const QString& printerName)
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setPrinterName(printerName);
    return printer.pageLayout().paintRect(QPageLayout::Inch).topLeft();
}

struct CupsJob
{
    int Id = 0;
    std::string Name;
    int Copies = 1;  // CUPS records no copies for a job of one
};

// Every job the scheduler knows for the queue, finished or not, oldest first.
inline std::vector<CupsJob> CupsJobs(const std::string& queue)
{
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOBS);
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0, "/printers/%s",
                     queue.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
    // Job names are shown to their owner only.
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    static const char* const kAttributes[] = {"job-id", "job-name", "copies"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3, nullptr, kAttributes);
    ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");

    std::vector<CupsJob> jobs;
    bool inJob = false;
    for (ipp_attribute_t* attribute = ippFirstAttribute(response); attribute != nullptr;
         attribute = ippNextAttribute(response)) {
        if (ippGetGroupTag(attribute) != IPP_TAG_JOB || ippGetName(attribute) == nullptr) {
            inJob = false;
            continue;
        }
        if (!inJob) {
            jobs.emplace_back();
            inJob = true;
        }
        const std::string name = ippGetName(attribute);
        if (name == "job-id") {
            jobs.back().Id = ippGetInteger(attribute, 0);
        } else if (name == "job-name") {
            jobs.back().Name = ippGetString(attribute, 0, nullptr);
        } else if (name == "copies") {
            jobs.back().Copies = ippGetInteger(attribute, 0);
        }
    }
    ippDelete(response);
    std::sort(jobs.begin(), jobs.end(), [](const CupsJob& a, const CupsJob& b) { return a.Id < b.Id; });
    return jobs;
}
}  // namespace pellora::test
