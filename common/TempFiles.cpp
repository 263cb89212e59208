#include "common/TempFiles.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/Ascii.h"
#include "common/CHandle.h"
#include "common/Constants.h"
#include "common/FileDescriptor.h"

namespace pellora
{
namespace
{
constexpr mode_t kOwnerOnly = 0600;
constexpr mode_t kOwnerOnlyDirectory = 0700;
constexpr mode_t kPermissionBits = 07777;
// The private folder: made by mkdtemp from the pattern, with the jobs' files
// one level below.
constexpr std::string_view kPrivateFolderPattern = "plra-XXXXXX";
constexpr const char* kJobsFolderName = "jobs";

bool PathExists(const std::string& path)
{
    // lstat: a dangling link still occupies the name.
    struct stat info
    {
    };
    return ::lstat(path.c_str(), &info) == 0;
}

std::string WithTrailingSlash(std::string directory)
{
    if (directory.empty() || directory.back() != '/') {
        directory += '/';
    }
    return directory;
}

// The name with its trailing decimal number counted on by one ("tmpfile9" gives
// "tmpfile10"); empty when the name has no trailing number or the next one
// would pass the bound.
std::string NextNumberedName(std::string_view name)
{
    std::size_t digitsStart = name.size();
    while (digitsStart > 0 && ascii::IsDigit(name[digitsStart - 1])) {
        --digitsStart;
    }
    const std::string_view digits = name.substr(digitsStart);
    if (digits.empty() || digits.size() > 9) {
        return {};
    }
    const long next = std::strtol(std::string(digits).c_str(), nullptr, 10) + 1;
    if (next > constants::kMaxTempNameNumber) {
        return {};
    }
    return std::string(name.substr(0, digitsStart)) + std::to_string(next);
}

using DirectoryStream = CHandle<DIR, ::closedir>;

// The names in the open directory, "." and ".." left out.
bool ListNames(int directory, std::vector<std::string>& names)
{
    FileDescriptor copy(::fcntl(directory, F_DUPFD_CLOEXEC, 0));
    if (!copy.IsValid()) {
        return false;
    }
    const DirectoryStream stream(::fdopendir(copy.Get()));
    if (!stream) {
        return false;
    }
    static_cast<void>(copy.Release());  // the stream owns it now
    // The copy shares its reading position with the original.
    ::rewinddir(stream.get());
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(stream.get());
        if (entry == nullptr) {
            return errno == 0;
        }
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
}

enum class Removal
{
    Removed,
    NotEmpty,  // a directory with something in it
    Failed,
};

// Removes a file, a link or an empty directory.
Removal RemoveEntry(int directory, const char* name)
{
    if (::unlinkat(directory, name, 0) == 0 || errno == ENOENT) {
        return Removal::Removed;
    }
    if (::unlinkat(directory, name, AT_REMOVEDIR) == 0 || errno == ENOENT) {
        return Removal::Removed;
    }
    return errno == ENOTEMPTY || errno == EEXIST ? Removal::NotEmpty : Removal::Failed;
}

// Opens a directory, known not to be a link, to remove what it holds: whoever
// made it may have taken the owner's rights away.
FileDescriptor OpenToEmpty(int parent, const char* name)
{
    static_cast<void>(::fchmodat(parent, name, kOwnerOnlyDirectory, 0));
    return FileDescriptor(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Where a folder was made, to tell it from whatever may later take its name.
struct FolderIdentity
{
    dev_t Device = 0;
    ino_t Inode = 0;
};

std::optional<FolderIdentity> IdentityOfPrivateFolder(const struct stat& info)
{
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & kPermissionBits) != kOwnerOnlyDirectory) {
        return std::nullopt;
    }
    return FolderIdentity{info.st_dev, info.st_ino};
}

// True while the path is still the folder made, the user's alone.
bool IsStillOurs(const std::string& path, const FolderIdentity& identity)
{
    struct stat info
    {
    };
    if (::lstat(path.c_str(), &info) != 0) {
        return false;
    }
    const std::optional<FolderIdentity> found = IdentityOfPrivateFolder(info);
    return found && found->Device == identity.Device && found->Inode == identity.Inode;
}

// Gives an open directory of this user's the mode 0700 (the umask may have
// taken bits away) and tells where it is; nothing for any other directory.
std::optional<FolderIdentity> MakePrivate(int directory)
{
    struct stat info
    {
    };
    if (::fchmod(directory, kOwnerOnlyDirectory) != 0 || ::fstat(directory, &info) != 0) {
        return std::nullopt;
    }
    return IdentityOfPrivateFolder(info);
}

// The private folders this process made, the current one last.
class PrivateFolders
{
public:
    PrivateFolders() = default;
    PrivateFolders(const PrivateFolders&) = delete;
    PrivateFolders& operator=(const PrivateFolders&) = delete;

    // Removes each folder this process made that is still there and ours; a
    // forked child that ends leaves its parent's alone.
    ~PrivateFolders()
    {
        const std::lock_guard lock(m_mutex);
        for (const Folder& folder : m_made) {
            if (folder.Maker == ::getpid() && IsStillOurs(folder.Outer, folder.OuterIdentity)) {
                RemoveTreeAt(AT_FDCWD, folder.Outer);
            }
        }
    }

    std::string Get()
    {
        const std::lock_guard lock(m_mutex);
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        // Only an absolute path: a relative one would follow the working
        // directory.
        const std::string runtimeDirectory =
            runtime != nullptr && *runtime == '/' ? WithTrailingSlash(runtime) : std::string();
        const std::string temporary = GetTempDirectory();
        const std::string place = runtimeDirectory + '\n' + temporary;
        if (!m_made.empty()) {
            const Folder& current = m_made.back();
            if (current.Place == place && IsStillOurs(current.Outer, current.OuterIdentity) &&
                IsStillOurs(current.Jobs, current.JobsIdentity)) {
                return current.Jobs;
            }
        }
        for (const std::string& parent : {runtimeDirectory, temporary}) {
            if (parent.empty()) {
                continue;
            }
            std::optional<Folder> folder = Make(parent);
            if (folder) {
                folder->Place = place;
                m_made.push_back(std::move(*folder));
                return m_made.back().Jobs;
            }
        }
        return {};
    }

private:
    struct Folder
    {
        std::string Place;  // XDG_RUNTIME_DIR and the temporary directory it was made for
        std::string Outer;  // "<parent>plra-XXXXXX"
        std::string Jobs;   // "<parent>plra-XXXXXX/jobs/"
        FolderIdentity OuterIdentity;
        FolderIdentity JobsIdentity;
        pid_t Maker = 0;
    };

    static std::optional<Folder> Make(const std::string& parent)
    {
        std::string outer = parent + std::string(kPrivateFolderPattern);
        if (::mkdtemp(outer.data()) == nullptr) {
            return std::nullopt;
        }
        // The name is ours now, but the parent may be anyone's: from here on,
        // descriptors.
        const FileDescriptor outerDirectory(::open(outer.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        std::optional<FolderIdentity> outerIdentity;
        std::optional<FolderIdentity> jobsIdentity;
        if (outerDirectory.IsValid()) {
            outerIdentity = MakePrivate(outerDirectory.Get());
        }
        if (outerIdentity && ::mkdirat(outerDirectory.Get(), kJobsFolderName, kOwnerOnlyDirectory) == 0) {
            const FileDescriptor jobs(
                ::openat(outerDirectory.Get(), kJobsFolderName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (jobs.IsValid()) {
                jobsIdentity = MakePrivate(jobs.Get());
            }
        }
        if (!outerIdentity || !jobsIdentity) {
            if (outerIdentity) {
                RemoveTreeAt(AT_FDCWD, outer);
            }
            return std::nullopt;
        }
        std::string jobs = outer + "/" + kJobsFolderName;
        return Folder{{}, outer, jobs + "/", *outerIdentity, *jobsIdentity, ::getpid()};
    }

    std::mutex m_mutex;
    std::vector<Folder> m_made;
};

PrivateFolders& Folders()
{
    static PrivateFolders folders;
    return folders;
}
}  // namespace

std::string GetTempDirectory()
{
    for (const char* name : {"TEMP", "TMP", "TMPDIR"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            return WithTrailingSlash(value);
        }
    }
    return std::string(constants::kDefaultTempDirectory);
}

std::string GetPrivateTempDirectory()
{
    return Folders().Get();
}

std::string GetUniqueTempName(std::string_view prefix)
{
    const std::string stem(prefix.empty() ? constants::kDefaultTempPrefix : prefix);
    const std::string directory = GetPrivateTempDirectory();
    if (directory.empty()) {
        return {};
    }
    for (int number = 1; number <= constants::kMaxTempNameNumber; ++number) {
        std::string name = stem + std::to_string(number);
        if (!PathExists(directory + name)) {
            return name;
        }
    }
    return {};
}

std::string SaveToTempFile(std::string_view fileName, std::string_view bytes)
{
    const std::string directory = GetPrivateTempDirectory();
    if (directory.empty()) {
        return {};
    }
    std::string name(fileName);
    for (;;) {
        if (name.empty()) {
            return {};
        }
        std::string path = directory + name;
        // Exclusive creation: a link planted at the name is not followed and a
        // file made meanwhile is not emptied.
        FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kOwnerOnly));
        if (!file.IsValid()) {
            if (errno != EEXIST) {
                return {};
            }
            name = NextNumberedName(name);
            continue;
        }
        const bool written = ::fchmod(file.Get(), kOwnerOnly) == 0 && WriteAll(file.Get(), bytes);
        if (!written || ::close(file.Release()) != 0) {
            ::unlink(path.c_str());
            return {};
        }
        return path;
    }
}

std::string MakeTempDirectory(std::string_view prefix)
{
    const std::string directory = GetPrivateTempDirectory();
    if (directory.empty()) {
        return {};
    }
    for (int number = 1; number <= constants::kMaxTempNameNumber; ++number) {
        std::string path = directory + std::string(prefix) + std::to_string(number);
        if (::mkdir(path.c_str(), kOwnerOnlyDirectory) == 0) {
            if (::chmod(path.c_str(), kOwnerOnlyDirectory) != 0) {
                ::rmdir(path.c_str());
                return {};
            }
            return path;
        }
        if (errno != EEXIST) {
            return {};
        }
    }
    return {};
}

bool EmptyDirectory(int directory) noexcept
{
    try {
        // One directory open at a time, however deep the tree: the walk goes
        // back up through "..", and keeps for each level only the names
        // still to remove.
        FileDescriptor current(::fcntl(directory, F_DUPFD_CLOEXEC, 0));
        std::vector<std::vector<std::string>> pending(1);
        if (!current.IsValid() || !ListNames(current.Get(), pending.back())) {
            return false;
        }
        for (;;) {
            if (pending.back().empty()) {
                if (pending.size() == 1) {
                    return true;
                }
                pending.pop_back();
                FileDescriptor parent(::openat(current.Get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                if (!parent.IsValid()) {
                    return false;
                }
                current = std::move(parent);
                // The directory just emptied is the last name of its parent's.
                if (::unlinkat(current.Get(), pending.back().back().c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
                    return false;
                }
                pending.back().pop_back();
                continue;
            }
            const std::string& name = pending.back().back();
            const Removal removal = RemoveEntry(current.Get(), name.c_str());
            if (removal == Removal::Removed) {
                pending.back().pop_back();
                continue;
            }
            if (removal == Removal::Failed) {
                return false;
            }
            FileDescriptor child = OpenToEmpty(current.Get(), name.c_str());
            std::vector<std::string> names;
            if (!child.IsValid() || !ListNames(child.Get(), names)) {
                return false;
            }
            current = std::move(child);
            pending.push_back(std::move(names));
        }
    } catch (...) {
        // Out of memory: what is left stays.
        return false;
    }
}

bool RemoveTreeAt(int directory, const std::string& name) noexcept
{
    switch (RemoveEntry(directory, name.c_str())) {
    case Removal::Removed:
        return true;
    case Removal::Failed:
        return false;
    case Removal::NotEmpty:
        break;
    }
    const FileDescriptor tree = OpenToEmpty(directory, name.c_str());
    return tree.IsValid() && EmptyDirectory(tree.Get()) &&
           (::unlinkat(directory, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT);
}

TemporaryPath::~TemporaryPath()
{
    Remove();
}

TemporaryPath::TemporaryPath(TemporaryPath&& other) noexcept : m_path(std::exchange(other.m_path, {}))
{
}

TemporaryPath& TemporaryPath::operator=(TemporaryPath&& other) noexcept
{
    if (this != &other) {
        Remove();
        m_path = std::exchange(other.m_path, {});
    }
    return *this;
}

void TemporaryPath::Remove() noexcept
{
    if (m_path.empty()) {
        return;
    }
    // Never follows a link: a link inside goes, not its target.
    RemoveTreeAt(AT_FDCWD, m_path);
    m_path.clear();
}
}  // namespace pellora
