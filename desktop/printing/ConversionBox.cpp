#include "desktop/printing/ConversionBox.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "common/AtomicFile.h"
#include "common/Policy.h"

namespace pellora
{
namespace
{
// Debian's bubblewrap and nice; by their full paths, so that PATH cannot swap
// the box.
constexpr const char* kBubblewrap = "/usr/bin/bwrap";
constexpr const char* kNice = "/usr/bin/nice";
// A conversion is background work: a label or receipt printing beside it
// must not wait for a processor behind LibreOffice.
constexpr const char* kBackgroundNiceness = "19";
constexpr const char* kTimeLimitKey = "ConversionTimeoutSeconds";
constexpr std::chrono::seconds kDefaultTimeLimit{120};

// What LibreOffice needs to start, read-only. /usr must exist; the others are
// bound when the system has them.
constexpr const char* kSystemDirectories[] = {"/etc", "/lib", "/lib32", "/lib64", "/libx32", "/bin", "/sbin", "/opt"};

// Macros never run (security level "very high" and execution off), links are
// never updated (Writer's 0 and Calc's 1 mean never) and documents may not
// fetch content from elsewhere.
constexpr const char* kProfileSettings = R"(<?xml version="1.0" encoding="UTF-8"?>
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
}  // namespace

std::string FindOnPath(const std::string& name)
{
    const char* path = std::getenv("PATH");
    if (path == nullptr) {
        return {};
    }
    std::istringstream directories(path);
    for (std::string directory; std::getline(directories, directory, ':');) {
        if (directory.empty()) {
            continue;
        }
        std::string candidate = std::move(directory);
        candidate += '/';
        candidate += name;
        struct stat info
        {
        };
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

BoxedCommand BuildBoxedCommand(const std::string& program, const std::vector<std::string>& arguments,
                               const std::string& documentDirectory, const std::string& profileDirectory)
{
    // nice runs bubblewrap, which runs the program.
    std::vector<std::string> box{"-n", kBackgroundNiceness, kBubblewrap};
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
               {"--bind", profileDirectory, profileDirectory, "--bind", documentDirectory, documentDirectory});
    box.insert(box.end(), {"--setenv", "HOME", profileDirectory, "--setenv", "TMPDIR", "/tmp", "--", program});
    box.insert(box.end(), arguments.begin(), arguments.end());
    return {kNice, std::move(box)};
}

void LockDownProfile(const std::string& profileDirectory)
{
    const std::filesystem::path user = std::filesystem::path(profileDirectory) / "user";
    std::error_code ignored;
    std::filesystem::create_directory(user, ignored);
    WriteFileAtomically(user / "registrymodifications.xcu", kProfileSettings);
}

std::chrono::seconds ConversionTimeLimit()
{
    const int seconds = ReadSettingInteger(kTimeLimitKey, 0);
    return seconds > 0 ? std::chrono::seconds(seconds) : kDefaultTimeLimit;
}
}  // namespace pellora
