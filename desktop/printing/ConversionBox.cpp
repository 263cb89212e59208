#include "desktop/printing/ConversionBox.h"

#include <QString>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "common/Error.h"
#include "common/Policy.h"
#include "common/SettingsDirectory.h"
#include "common/StopSignal.h"
#include "desktop/jobs/JobError.h"
#include "desktop/printing/JobCancelled.h"
#include "desktop/printing/PrintingConstants.h"
#include "desktop/unpacking/UnpackingValues.h"

namespace pellora
{
namespace
{
// Debian's env, nice and bubblewrap; by their full paths, so that PATH cannot
// swap the box.
constexpr const char* kEnv = "/usr/bin/env";
constexpr const char* kNice = "/usr/bin/nice";
constexpr const char* kBubblewrap = "/usr/bin/bwrap";
// A conversion is background work: a label or receipt printing beside it
// must not wait for a processor behind LibreOffice.
constexpr const char* kBackgroundNiceness = "19";

// What LibreOffice needs to start, read-only. /usr must exist; the others are
// bound when the system has them.
constexpr const char* kSystemDirectories[] = {"/etc", "/lib", "/lib32", "/lib64", "/libx32", "/bin", "/sbin", "/opt"};
// The box's PATH: its programs come from the system's folders only.
constexpr const char* kBoxPath = "/usr/local/bin:/usr/bin:/bin";
constexpr const char* kDefaultLanguage = "C.UTF-8";

constexpr mode_t kPrivateFileMode = 0600;
constexpr const char* kProfileFolder = "profile";
constexpr const char* kProfileUserFolder = "user";
constexpr const char* kProfileSettingsFile = "registrymodifications.xcu";
constexpr const char* kBoxPart = "box";
constexpr std::string_view kPdfExtension = ".pdf";
constexpr std::size_t kCopyChunk = std::size_t{64} * 1024;

// Macros never run (security level "very high" and execution off), links are
// never updated (Writer's 0 and Calc's 1 mean never) and documents may not
// fetch content from elsewhere.
constexpr std::string_view kProfileSettings = R"(<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Common/Security/Scripting"><prop oor:name="MacroSecurityLevel" oor:op="fuse"><value>3</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/Security/Scripting"><prop oor:name="DisableMacrosExecution" oor:op="fuse"><value>true</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/Security/Scripting"><prop oor:name="BlockUntrustedRefererLinks" oor:op="fuse"><value>true</value></prop></item>
<item oor:path="/org.openoffice.Office.Writer/Content/Update"><prop oor:name="Link" oor:op="fuse"><value>0</value></prop></item>
<item oor:path="/org.openoffice.Office.Writer/Content/Update"><prop oor:name="Field" oor:op="fuse"><value>false</value></prop></item>
<item oor:path="/org.openoffice.Office.Calc/Content/Update"><prop oor:name="Link" oor:op="fuse"><value>1</value></prop></item>
</oor:items>
)";

bool IsBelow(const std::filesystem::path& path, const std::filesystem::path& directory)
{
    const auto [end, ignored] = std::mismatch(directory.begin(), directory.end(), path.begin(), path.end());
    return end == directory.end();
}

std::string FileName(const std::string& filePath)
{
    const std::size_t slash = filePath.rfind(unpacking::kPathSeparator);
    return slash == std::string::npos ? filePath : filePath.substr(slash + 1);
}

// The language LibreOffice would see here: LC_ALL overrides LANG.
std::string BoxLanguage()
{
    for (const char* name : {"LC_ALL", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            return value;
        }
    }
    return kDefaultLanguage;
}

FileDescriptor OpenDirectoryAt(int parent, const char* name)
{
    return FileDescriptor(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Opens a file for reading without following a link and without waiting on a
// pipe.
FileDescriptor OpenForReading(int directory, const char* name)
{
    return FileDescriptor(::openat(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
}

// Copies the open file into the new file `name` of the directory, for the
// owner only; more than unpacking::kMaxUnpackedBytes is refused.
void CopyInto(int source, int directory, const std::string& name, const StopSignal& stop)
{
    FileDescriptor target(
        ::openat(directory, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode));
    if (!target.IsValid()) {
        throw JobError(FailureReason::ConversionFailed, printing::kConversionFilesFailed);
    }
    std::vector<char> buffer(kCopyChunk);
    std::uint64_t copied = 0;
    for (;;) {
        ThrowIfStopped(stop);
        const ssize_t count = ::read(source, buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            throw JobError(FailureReason::ConversionFailed, printing::kConversionFilesFailed);
        }
        if (count == 0) {
            break;
        }
        copied += static_cast<std::uint64_t>(count);
        if (copied > unpacking::kMaxUnpackedBytes) {
            throw JobError(FailureReason::ConversionFailed, printing::kConvertedTooLarge);
        }
        if (!WriteAll(target.Get(), std::string_view(buffer.data(), static_cast<std::size_t>(count)))) {
            throw JobError(FailureReason::ConversionFailed, printing::kConversionFilesFailed);
        }
    }
    if (::close(target.Release()) != 0) {
        throw JobError(FailureReason::ConversionFailed, printing::kConversionFilesFailed);
    }
}

// The profile's folder and the settings in it, below the slot's folder.
bool WriteProfile(int slot)
{
    if (::mkdirat(slot, kProfileFolder, unpacking::kPrivateDirectoryMode) != 0) {
        return false;
    }
    const FileDescriptor profile = OpenDirectoryAt(slot, kProfileFolder);
    if (!profile.IsValid() || ::fchmod(profile.Get(), unpacking::kPrivateDirectoryMode) != 0 ||
        ::mkdirat(profile.Get(), kProfileUserFolder, unpacking::kPrivateDirectoryMode) != 0) {
        return false;
    }
    const FileDescriptor user = OpenDirectoryAt(profile.Get(), kProfileUserFolder);
    if (!user.IsValid()) {
        return false;
    }
    FileDescriptor settings(::openat(user.Get(), kProfileSettingsFile,
                                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode));
    return settings.IsValid() && WriteAll(settings.Get(), kProfileSettings) && ::close(settings.Release()) == 0;
}
}  // namespace

ConversionProfile::ConversionProfile(const std::string& slotDirectory)
{
    const std::string failed = printing::kLibreOfficeProfileFailed + slotDirectory;
    // The slot lives in the settings directory, which is the user's only.
    MakeSettingsDirectory(std::filesystem::path(slotDirectory).parent_path(), MissingParents::Make);
    if (::mkdir(slotDirectory.c_str(), unpacking::kPrivateDirectoryMode) != 0 && errno != EEXIST) {
        throw JobError(FailureReason::ConversionFailed, failed);
    }
    m_slot.Reset(::open(slotDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info
    {
    };
    if (!m_slot.IsValid() || ::fstat(m_slot.Get(), &info) != 0 || info.st_uid != ::geteuid() ||
        ::fchmod(m_slot.Get(), unpacking::kPrivateDirectoryMode) != 0 || !EmptyDirectory(m_slot.Get())) {
        throw JobError(FailureReason::ConversionFailed, failed);
    }
    if (!WriteProfile(m_slot.Get())) {
        RemoveTreeAt(m_slot.Get(), kProfileFolder);
        throw JobError(FailureReason::ConversionFailed, failed);
    }
    m_path = slotDirectory + unpacking::kPathSeparator + kProfileFolder;
    m_url = QUrl::fromLocalFile(QString::fromStdString(m_path)).toString(QUrl::FullyEncoded).toStdString();
}

ConversionProfile::~ConversionProfile()
{
    RemoveTreeAt(m_slot.Get(), kProfileFolder);
}

ConversionFolder::ConversionFolder(const std::string& documentPath, const StopSignal& stop)
    : m_folder(MakeTempDirectory(printing::kConversionPrefix))
{
    if (m_folder.Path().empty()) {
        throw JobError(FailureReason::ConversionFailed, printing::kConversionFilesFailed);
    }
    m_directory.Reset(::open(m_folder.Path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!m_directory.IsValid() || ::mkdirat(m_directory.Get(), kBoxPart, unpacking::kPrivateDirectoryMode) != 0) {
        throw JobError(FailureReason::ConversionFailed, printing::kConversionFilesFailed);
    }
    m_box = OpenDirectoryAt(m_directory.Get(), kBoxPart);
    const FileDescriptor document = OpenForReading(AT_FDCWD, documentPath.c_str());
    struct stat info
    {
    };
    if (!m_box.IsValid() || !document.IsValid() || ::fstat(document.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        throw JobError(FailureReason::ConversionFailed, printing::kConversionFilesFailed);
    }
    const std::string name = FileName(documentPath);
    CopyInto(document.Get(), m_box.Get(), name, stop);
    m_boxPath = m_folder.Path() + unpacking::kPathSeparator + kBoxPart;
    m_document = m_boxPath + unpacking::kPathSeparator + name;
    // LibreOffice names its output after the name without its last extension.
    m_pdfName = name.substr(0, name.rfind('.')) + std::string(kPdfExtension);
}

std::string ConversionFolder::TakePdf(const StopSignal& stop) const
{
    const FileDescriptor pdf = OpenForReading(m_box.Get(), m_pdfName.c_str());
    if (!pdf.IsValid()) {
        throw JobError(FailureReason::ConversionFailed,
                       errno == ENOENT ? printing::kLibreOfficeRequired : printing::kConvertedNotAFile);
    }
    struct stat info
    {
    };
    if (::fstat(pdf.Get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        throw JobError(FailureReason::ConversionFailed, printing::kConvertedNotAFile);
    }
    if (static_cast<std::uint64_t>(info.st_size) > unpacking::kMaxUnpackedBytes) {
        throw JobError(FailureReason::ConversionFailed, printing::kConvertedTooLarge);
    }
    CopyInto(pdf.Get(), m_directory.Get(), m_pdfName, stop);
    return m_folder.Path() + unpacking::kPathSeparator + m_pdfName;
}

BoxedCommand BuildBoxedCommand(const std::string& program, const std::vector<std::string>& arguments,
                               const std::string& boxDirectory, const ConversionProfile& profile)
{
    // env runs nice, which runs bubblewrap, which runs the program. env -i:
    // bubblewrap's own first process stays in the box, which can read that
    // process's environment, so bubblewrap starts with none.
    std::vector<std::string> box{"-i", kNice, "-n", kBackgroundNiceness, kBubblewrap};
    box.insert(box.end(), {"--unshare-net", "--unshare-pid", "--unshare-ipc", "--die-with-parent", "--new-session",
                           "--ro-bind", "/usr", "/usr"});
    for (const char* directory : kSystemDirectories) {
        box.insert(box.end(), {"--ro-bind-try", directory, directory});
    }
    // A program outside the system's folders (installed by hand) is shown too.
    const std::filesystem::path programDirectory = std::filesystem::path(program).parent_path();
    bool systemProgram = IsBelow(programDirectory, "/usr");
    for (const char* directory : kSystemDirectories) {
        systemProgram = systemProgram || IsBelow(programDirectory, directory);
    }
    // LibreOffice needs a writable /tmp for its pipe; it comes before the
    // binds, which may lie below /tmp.
    box.insert(box.end(), {"--dev", "/dev", "--proc", "/proc", "--tmpfs", "/tmp"});
    if (!systemProgram) {
        box.insert(box.end(), {"--ro-bind", programDirectory.string(), programDirectory.string()});
    }
    box.insert(box.end(),
               {"--bind", profile.Path(), profile.Path(), "--bind", boxDirectory, boxDirectory, "--chdir", "/"});
    // Only what LibreOffice needs; it reads its profile from the argument and
    // from UserInstallation alike.
    box.insert(box.end(), {"--clearenv", "--setenv", "HOME", profile.Path(), "--setenv", "PATH", kBoxPath, "--setenv",
                           "LANG", BoxLanguage(), "--setenv", "UserInstallation", profile.Url()});
    box.insert(box.end(), {"--", program});
    box.insert(box.end(), arguments.begin(), arguments.end());
    return {kEnv, std::move(box)};
}

std::chrono::seconds ConversionTimeLimit()
{
    return std::chrono::seconds(ReadSetting(settings::kConversionTimeoutSeconds));
}
}  // namespace pellora
