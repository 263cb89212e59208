#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "common/FileDescriptor.h"
#include "common/TempFiles.h"

namespace pellora
{
class StopSignal;

// A fresh LibreOffice user installation for one conversion: the folder
// "profile" below the conversion slot's folder, holding only the settings that
// keep a document from running macros, updating links or loading remote
// content. The slot's folder is made when missing (with its parents), must be
// a directory of the user's own (not a link) and gets mode 0700; it is emptied
// first, so that nothing of an earlier conversion (or of the profile an
// earlier version kept there) carries over. Everything below it is made and
// written through descriptors, never through a link, and removed with all it
// holds when the object goes. Throws Error kLibreOfficeProfileFailed with the
// slot's folder.
class ConversionProfile
{
public:
    explicit ConversionProfile(const std::string& slotDirectory);
    ~ConversionProfile();
    ConversionProfile(const ConversionProfile&) = delete;
    ConversionProfile& operator=(const ConversionProfile&) = delete;

    // The profile folder.
    [[nodiscard]] const std::string& Path() const noexcept { return m_path; }
    // The folder as a file URL for -env:UserInstallation, characters such as
    // spaces escaped.
    [[nodiscard]] const std::string& Url() const noexcept { return m_url; }

private:
    FileDescriptor m_slot;
    std::string m_path;
    std::string m_url;
};

// A folder of one conversion in the program's private folder. The document is
// copied into its part "box", the only one of the user's folders the box sees
// besides the profile, and LibreOffice writes its PDF there; the PDF is taken
// out (see TakePdf) beside "box", where the box cannot reach. So whatever runs
// in the box sees no other document of the job and cannot lead the program to
// a file of its choosing. Removed with all it holds when the object goes.
class ConversionFolder
{
public:
    // Copies the document in: only a regular file, opened without following a
    // link. Throws Error kConversionFilesFailed when that fails, and
    // JobCancelled once the stop is requested.
    ConversionFolder(const std::string& documentPath, const StopSignal& stop);

    // The part the box sees, and the document's copy in it.
    [[nodiscard]] const std::string& BoxDirectory() const noexcept { return m_boxPath; }
    [[nodiscard]] const std::string& Document() const noexcept { return m_document; }

    // Takes the PDF LibreOffice wrote for the document once the box has ended
    // (named after the document's name without its last extension): opened
    // relative to the box's part without following a link, it must be a
    // regular file of the user's own of at most unpacking::kMaxUnpackedBytes,
    // and is copied through that descriptor beside the box's part. Returns the
    // copy's path. Throws Error kLibreOfficeRequired when there is no PDF
    // (LibreOffice exits 0 even when it could not load the document),
    // kConvertedNotAFile for anything else at its name (a link, a folder, a
    // pipe), kConvertedTooLarge, kConversionFilesFailed when the copy cannot
    // be written, and JobCancelled once the stop is requested.
    [[nodiscard]] std::string TakePdf(const StopSignal& stop) const;

private:
    TemporaryPath m_folder;
    FileDescriptor m_directory;
    FileDescriptor m_box;
    std::string m_boxPath;
    std::string m_document;
    std::string m_pdfName;
};

// The program and arguments that run `program arguments...` inside a box
// (bubblewrap): no network, the system's program folders read-only, and of the
// user's files only the conversion folder's part for the box and the
// conversion's profile, both writable. The box gets none of the program's
// environment (no password, no session's addresses): only HOME (the profile),
// PATH (the system's program folders), LANG (the program's language, from
// LC_ALL or LANG, else C.UTF-8) and UserInstallation (the profile's URL);
// bubblewrap adds PWD, "/". The box's processes end with it, and run at the
// lowest priority, below any printing beside them.
struct BoxedCommand
{
    std::string Executable;
    std::vector<std::string> Arguments;
};
BoxedCommand BuildBoxedCommand(const std::string& program, const std::vector<std::string>& arguments,
                               const std::string& boxDirectory, const ConversionProfile& profile);

// How long one conversion may take: the setting ConversionTimeoutSeconds (see
// ReadSetting), two minutes unless set.
std::chrono::seconds ConversionTimeLimit();
}  // namespace pellora
