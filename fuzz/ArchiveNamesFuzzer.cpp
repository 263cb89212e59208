// Unpacks a file group's zip archive whose entry names come from the input,
// one per line: a name ending in "/" is a directory, a name after "@" a
// symbolic link. Whatever the names, nothing may land outside the group
// directory and no link may be made. Then builds the group's copies list.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "common/Error.h"
#include "common/TempFiles.h"
#include "desktop/unpacking/FileGroup.h"
#include "fuzz/FuzzSupport.h"
#include "tests/support/ZipArchiveBuilder.h"

namespace
{
namespace fs = std::filesystem;
using pellora::test::ZipEntry;

constexpr std::size_t kMaxEntries = 16;
constexpr char kLinkMark = '@';
// The scratch directory holds the temporary directory and, beside it, the
// directory the links point to. The program keeps its files in its private
// folder there, "tmp/plra-XXXXXX/jobs".
constexpr const char* kOutside = "outside";
constexpr const char* kTemp = "tmp";
constexpr std::string_view kArchivePrefix = "PLRATemp";
constexpr std::string_view kGroupSuffix = ".dir";

fs::path Scratch(const char* name)
{
    return fs::path(pellora::fuzz::ScratchDirectory()) / name;
}

std::vector<ZipEntry> ReadEntries(std::string_view text)
{
    std::vector<ZipEntry> entries;
    while (!text.empty() && entries.size() < kMaxEntries) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ZipEntry entry;
        if (line.starts_with(kLinkMark)) {
            line.remove_prefix(1);
            entry.Type = ZipEntry::Kind::SymbolicLink;
            // From a group directory in the private folder to the scratch
            // directory.
            entry.Data = "../../../../" + std::string(kOutside);
        } else if (line.ends_with('/')) {
            entry.Type = ZipEntry::Kind::Directory;
        } else {
            entry.Data = "data";
        }
        entry.Name = std::string(line);
        if (!entry.Name.empty() && entry.Name.find('\0') == std::string::npos) {
            entries.push_back(std::move(entry));
        }
    }
    return entries;
}

// The program's private folder for job files.
fs::path Jobs()
{
    return fs::path(pellora::GetPrivateTempDirectory()).parent_path();
}

// The private folder holds stored archives and their group directories,
// nothing else; everything else is below a group directory; there are no
// links; nothing is beside the private folder, nor beside the temporary
// directory. Checked after every unpack, and once more after the group is
// gone.
void CheckConfined()
{
    using pellora::fuzz::Expect;
    std::error_code error;
    Expect(fs::is_empty(Scratch(kOutside), error), "nothing lands outside the temporary directory");
    for (const fs::directory_entry& entry : fs::directory_iterator(pellora::fuzz::ScratchDirectory())) {
        const fs::path name = entry.path().filename();
        Expect(name == kOutside || name == kTemp, "nothing lands beside the temporary directory");
    }
    const fs::path jobs = Jobs();
    for (const fs::path& folder : {Scratch(kTemp), jobs.parent_path()}) {
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            Expect(entry.path() == jobs.parent_path() || entry.path() == jobs,
                   "nothing lands beside the private folder");
        }
    }
    for (auto entry = fs::recursive_directory_iterator(jobs); entry != fs::recursive_directory_iterator(); ++entry) {
        Expect(!entry->is_symlink(), "no symbolic link is unpacked");
        if (entry.depth() == 0) {
            const std::string name = entry->path().filename().string();
            Expect(name.starts_with(kArchivePrefix),
                   "only archives and group directories are in the temporary directory");
            Expect(entry->is_directory() == name.ends_with(kGroupSuffix), "only group directories are directories");
        }
    }
}

void EmptyTemporaryDirectory()
{
    for (const fs::directory_entry& entry : fs::directory_iterator(Jobs())) {
        fs::remove_all(entry.path());
    }
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    pellora::fuzz::DropRootPrivileges();
    fs::create_directory(Scratch(kOutside));
    fs::create_directory(Scratch(kTemp));
    // The first of TEMP, TMP and TMPDIR that is set is the temporary directory.
    ::unsetenv("TEMP");
    ::unsetenv("TMP");
    ::setenv("TMPDIR", Scratch(kTemp).c_str(), 1);
    // The private folder would go there first.
    ::unsetenv("XDG_RUNTIME_DIR");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace pellora;
    std::string archive;
    try {
        archive = test::BuildZip(ReadEntries(fuzz::AsText(data, size)));
    } catch (const std::runtime_error&) {
        return 0;  // names libzip itself refuses to store
    }

    try {
        const UnpackedFileGroup group = UnpackFileGroup(archive);
        const std::string& directory = group.Directory.Path();
        for (const FileCopies& copy : BuildFileCopies(directory)) {
            fuzz::Expect(copy.FilePath.starts_with(directory + "/"), "every file to print is in the group directory");
        }
        // Checked while the group is there; it goes at the end of this block.
        CheckConfined();
    } catch (const Error&) {
        // An entry that cannot be written (a file where a directory must go),
        // or names that do not follow the order,copies,name pattern.
    }
    CheckConfined();
    std::error_code error;
    fuzz::Expect(fs::is_empty(Jobs(), error), "a group's files go with it, also when unpacking failed");
    EmptyTemporaryDirectory();
    return 0;
}
