#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pellora
{
class ClientJob;
class CountingGate;
class StopSignal;

// Prints an unpacked file group's files in order on the CUPS queue found for
// the job (see FindPrintDestination, which refuses the targets and copies
// that cannot print): pictures on the printer canvas, everything else through
// lpr (office documents converted to PDF first). The first failing file ends
// the job (files before it stay printed); throws Error with the message for
// the user, naming a printer removed since the target was resolved, and
// JobCancelled once the stop is requested. Any thread.
void PrintFileJob(const ClientJob& job, const std::string& queue, const StopSignal& stop);

// Prints a document with `lpr -#copies -Pprinter file` (spaces in the printer
// name become "_"; see RunLpr for its time limit). An office document is
// converted to PDF by LibreOffice first, boxed with a copy of the document
// in a conversion folder of its own (see ConversionFolder); the PDF taken out
// of the box is printed instead, under the document's name with ".pdf". At
// most printing::kMaxConversions conversions run at once in the program, each
// with a fresh LibreOffice profile in its slot's folder; the others wait.
// Throws Error "LibreOffice software is required for printing this kind of
// document." when LibreOffice cannot be run or writes no PDF, the conversion
// time-out when it runs past ConversionTimeLimit(), the refusals of
// ConversionFolder::TakePdf for anything but a plain PDF, lpr's own message
// when lpr fails, and JobCancelled, LibreOffice's box ended, once the stop is
// requested. Any thread.
void PrintDocumentFile(const std::string& filePath, std::int32_t copies, const std::string& printerName,
                       const StopSignal& stop);

// Prints a picture as one page on the named printer, placed by the options in
// its file name (see ImageOptions.h), with the file name as the job title.
// Throws Error when the picture cannot be loaded or the printer is missing,
// JobCancelled when the stop was requested before it began (or while it
// waited for its turn: the printer canvases of all threads take turns). Any
// thread.
void PrintImageFile(const std::string& filePath, std::int32_t copies, const std::string& printerName,
                    const StopSignal& stop);

// The program's one gate for LibreOffice conversions: printing::kMaxConversions
// at once, slot N with the LibreOffice profiles of folder N.
CountingGate& ConversionGate();

// The file name's extension from its last "." (with the dot), in ASCII lower
// case; empty when the name has none.
std::string LowerCaseExtension(std::string_view filePath);

// Extensions in lower case, with the dot.
bool IsImageExtension(std::string_view extension);
bool IsOfficeExtension(std::string_view extension);
}  // namespace pellora
