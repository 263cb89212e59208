#include "common/SettingsDirectory.h"

#include <fcntl.h>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "common/FileDescriptor.h"
#include "common/UserAccount.h"

namespace pellora
{
namespace
{
constexpr mode_t kPrivateDirectoryMode = 0700;

// Makes the directory when it is missing; true when this call made it.
bool MakeDirectory(const std::string& name)
{
    return ::mkdir(name.c_str(), kPrivateDirectoryMode) == 0;
}

void HandToTheUser(const std::vector<std::string>& made)
{
    if (made.empty() || !IsRunningElevated()) {
        return;
    }
    const std::string user = GetRealUserName();
    for (const std::string& name : made) {
        ChangeOwner(name, user, false);
    }
}
}  // namespace

void MakeSettingsDirectory(const std::filesystem::path& directory, MissingParents parents)
{
    // A trailing slash would make O_NOFOLLOW follow a link after all.
    std::string name = directory.string();
    while (name.size() > 1 && name.back() == '/') {
        name.pop_back();
    }
    std::vector<std::string> made;
    if (parents == MissingParents::Make) {
        // Outermost first; the ones that exist already are left as they are.
        const std::filesystem::path path(name);
        std::filesystem::path above;
        for (auto part = path.begin(); part != path.end() && std::next(part) != path.end(); ++part) {
            above /= *part;
            if (MakeDirectory(above.string())) {
                made.push_back(above.string());
            }
        }
    }
    if (MakeDirectory(name)) {
        made.push_back(name);
    }
    const FileDescriptor fd(::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.IsValid()) {
        static_cast<void>(::fchmod(fd.Get(), kPrivateDirectoryMode));
    }
    HandToTheUser(made);
}
}  // namespace pellora
