/*
 * Compares four kinds of job sent through the program with a baseline that does the same work
 * without it: raw bytes, a PDF, a picture and an office document. Each measurement makes its own
 * queue through PrintPath, writes the same content to a file for the baseline, lets Alternate
 * interleave the two and passes the samples to AddFigure. The first three baselines print with
 * lpr; the office one only converts and never reaches a printer. All share one temporary
 * directory, and they run one after the other so that their jobs don't compete.
 */
#include "bench/PrintingMeasurements.h"

#include <QColor>
#include <QSize>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchConstants.h"
#include "bench/BenchReport.h"
#include "bench/PrintPath.h"
#include "bench/Statistics.h"
#include "common/ChildProcess.h"
#include "common/FindOnPath.h"
#include "desktop/printing/ConversionBox.h"
#include "tests/support/PrintedOutput.h"
#include "tests/support/PrivateCupsd.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/support/ZipArchiveBuilder.h"

namespace pellora::bench
{
namespace
{
constexpr const char* kLpr = "/usr/bin/lpr";

// Returns the path as text, ready to be a command argument; it is good only as long as the
// directory object lives.
std::string WriteDocument(const test::TemporaryDirectory& directory, const std::string& name, const std::string& bytes)
{
    const std::filesystem::path path = directory.Path() / name;
    test::WriteFile(path, bytes);
    return path.string();
}

void MeasureRaw(test::PrivateCupsd& cups, const test::TemporaryDirectory& files, BenchReport& report)
{
    PrintPath path(cups, "Bench_Raw");
    const std::string data(kRawJobBytes, 'r');
    const std::string file = WriteDocument(files, "raw.bin", data);
    // Both sides send the identical bytes, one from memory and one from the file, in alternating
    // rounds so that a slow spell of the machine touches both.
    const Samples samples = Alternate(
        kCupsRawJobs, [&] { return path.ThroughProgram(data); }, [&] { return path.ThroughLpr(file); });
    AddFigure(report, "raw 1 KiB job to a CUPS raw queue (median)", samples, kCupsRawGoalRatio,
              "send -> first byte; baseline: lpr -o raw of the same bytes");
}

void MeasurePdf(test::PrivateCupsd& cups, const test::TemporaryDirectory& files, BenchReport& report)
{
    PrintPath path(cups, "Bench_Pdf");
    const std::string pdf = test::PdfBytes(Qt::blue);
    const std::string file = WriteDocument(files, "document.pdf", pdf);
    // The program receives the document inside a zip archive, while lpr gets the plain file. The
    // archive is built once, outside the timing.
    const std::string archive = test::BuildZip({{"1,1,document.pdf", pdf}});
    const Samples samples = Alternate(
        kPdfJobs, [&] { return path.ThroughProgram(archive); },
        [&] {
            // Goes through ThroughCommand because ThroughLpr would add `-o raw`, and the scheduler
            // would then pass the file on without filtering it.
            return path.ThroughCommand(kLpr, {"-P", path.Queue(), file});
        });
    AddFigure(report, "PDF file job (median)", samples, kPdfGoalRatio,
              "send -> first byte; baseline: lpr of the same PDF");
}

void MeasurePicture(test::PrivateCupsd& cups, const test::TemporaryDirectory& files, BenchReport& report)
{
    PrintPath path(cups, "Bench_Picture");
    const std::string png = test::PictureBytes(QSize(600, 400), Qt::red);
    const std::string file = WriteDocument(files, "picture.png", png);
    const std::string archive = test::BuildZip({{"1,1,picture PX=1 PY=1 PW=3 PH=2.png", png}});
    const Samples samples = Alternate(
        kPictureJobs, [&] { return path.ThroughProgram(archive); },
        [&] {
            return path.ThroughCommand(kLpr, {"-P", path.Queue(), file});
        });
    // No ratio is given, so the report shows both medians without a verdict.
    AddFigure(report, "picture file job (median)", samples, std::nullopt,
              "send -> first byte; baseline: lpr of the same PNG, which the program draws into a page first");
}

void MeasureOffice(test::PrivateCupsd& cups, const test::TemporaryDirectory& files, BenchReport& report)
{
    // Looked up before the path is made, so that a skipped measurement leaves no queue or session
    // behind.
    const std::optional<std::string> libreOffice = FindOnPath("libreoffice");
    if (!libreOffice) {
        report.Skip("office document job", "LibreOffice is not installed");
        return;
    }
    PrintPath path(cups, "Bench_Office");
    const std::string odt = test::OdtBytes("Pellora bench letter");
    const std::string archive = test::BuildZip({{"1,1,letter.odt", odt}});
    const std::string file = WriteDocument(files, "letter.odt", odt);
    // The same conversion the program runs, in the same box with the same
    // fresh, locked-down profile for each run, but in a slot folder of its
    // own: what is left is the program's own share.
    const std::string slot = (files.Path() / "libreoffice-slot").string();
    const Samples samples = Alternate(
        kOfficeJobs, [&] { return path.ThroughProgram(archive); },
        [&] {
            // The clock starts before the profile is made, so its setup counts towards the
            // baseline. Unlike the lpr baselines, this one takes its own time instead of going
            // through PrintPath.
            const auto begin = Clock::now();
            const ConversionProfile profile(slot);
            const std::vector<std::string> convert{"--headless",
                                                   "-env:UserInstallation=" + profile.Url(),
                                                   "--convert-to",
                                                   "pdf",
                                                   "--outdir",
                                                   files.Path().string(),
                                                   file};
            // The input file and the output directory both lie in the folder handed to the box.
            const BoxedCommand boxed = BuildBoxedCommand(*libreOffice, convert, files.Path().string(), profile);
            const CommandResult result = RunCommand(boxed.Executable, boxed.Arguments, kPrintWait);
            // Success alone is not enough: the PDF must be there too, or the round would time a
            // conversion that produced nothing.
            if (!result.Success || !std::filesystem::exists(files.Path() / "letter.pdf")) {
                throw std::runtime_error("LibreOffice did not convert the document");
            }
            // Without this, the PDF of one round would satisfy the existence check of the next
            // even if that conversion wrote nothing.
            std::filesystem::remove(files.Path() / "letter.pdf");
            return MillisecondsSince(begin);
        });
    AddFigure(
        report, "office document job (median)", samples, kOfficeGoalRatio,
        "send -> first byte; baseline: LibreOffice converting the same file alone, boxed as the program boxes it");
}
}  // namespace

void MeasurePrinting(test::PrivateCupsd& cups, BenchReport& report)
{
    // Outlives all four measurements, whose commands read their files from it.
    const test::TemporaryDirectory files;
    std::printf("printing through a private scheduler...\n");
    MeasureRaw(cups, files, report);
    MeasurePdf(cups, files, report);
    MeasurePicture(cups, files, report);
    MeasureOffice(cups, files, report);
}
}  // namespace pellora::bench
