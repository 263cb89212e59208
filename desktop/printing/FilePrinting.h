#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pellora
{
class ClientJob;
class PrinterLayer;

// Prints an unpacked file group's files in order on the job's printer (its
// resolved target or the one chosen in the print dialog): pictures on the
// printer canvas, everything else through lpr (office documents converted to
// PDF first). That printer becomes the printer layer's current one. A job for a
// network, parallel or serial target is refused: it names no CUPS printer;
// so is a job of more copies of a file than the scheduler prints.
// The first failing file ends the job (files before it stay printed); throws
// Error with the message for the user.
void PrintFileJob(const ClientJob& job, PrinterLayer& printers);

// Prints a document with `lpr -#copies -Pprinter file` (spaces in the printer
// name become "_"). An office document is converted to PDF by LibreOffice
// first, next to the document; the PDF is printed instead. Throws Error
// "LibreOffice software is required for printing this kind of document." when
// LibreOffice cannot be run or writes no PDF, and lpr's own message when lpr
// fails.
void PrintDocumentFile(std::int32_t copies, const std::string& filePath, const std::string& printerName);

// Prints a picture as one page on the named printer, placed by the options in
// its file name (see ImageOptions.h), with the file name as the job title.
// Throws Error when the picture cannot be loaded or the printer is missing.
void PrintImageFile(const std::string& filePath, std::int32_t copies, const std::string& printerName);

// The file name's extension from its last "." (with the dot), in ASCII lower
// case; empty when the name has none.
std::string LowerCaseExtension(std::string_view filePath);

// Extensions in lower case, with the dot.
bool IsImageExtension(std::string_view extension);
bool IsOfficeExtension(std::string_view extension);
}  // namespace pellora
