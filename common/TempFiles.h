#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace pellora
{
// TEMP, TMP or TMPDIR (the first that is set), else "/tmp/"; always ends in "/".
std::string GetTempDirectory();

// The program's private folder for the files of its jobs; ends in "/". Every
// other account may write to the temporary directory, so the jobs' files go
// into a folder only the user may enter: "plra-XXXXXX/jobs" (mkdtemp, both
// mode 0700) in $XDG_RUNTIME_DIR when it is set and takes one, else in
// GetTempDirectory(). What another account puts in the temporary directory
// then changes nothing, and sees nothing of the jobs: the outer folder holds
// one entry for good, so not even its times or size change with them.
//
// Made on first use, once per process; made anew in the new place when
// XDG_RUNTIME_DIR or the temporary directory changed since (tests give each
// test a TEMP of its own), and when the folder is gone or no longer the
// user's alone. A folder left by an earlier run is never taken over: each
// run makes its own. Every folder made is removed, with all it holds, when
// the program ends normally. Empty text when none can be made. Any thread.
std::string GetPrivateTempDirectory();

// prefix (or "tmpfile") + the smallest number from 1 for which nothing exists
// in the private folder. The name only, without the directory; empty when no
// number is free or there is no private folder.
std::string GetUniqueTempName(std::string_view prefix);

// Creates the file in the private folder, readable by the owner only, and
// writes the bytes. The file is created exclusively: a link or file that
// appeared at the name is never followed or truncated; the next number of the
// name is taken instead. Returns the full path, or empty text on failure.
std::string SaveToTempFile(std::string_view fileName, std::string_view bytes);

// Makes the directory prefix + the smallest free number from 1 in the private
// folder, for the owner only. Returns its full path (without a trailing
// "/"), or empty text on failure.
std::string MakeTempDirectory(std::string_view prefix);

// Removes the entry `name` of the open directory (or, with AT_FDCWD, the
// path): a file or link (never what it points to) or a whole tree, however
// deep, with one directory open at a time and no link followed. A directory
// that its owner may not enter or change gets those rights first. For trees
// that nothing changes any more, such as what a finished conversion left.
// False when something could not be removed.
bool RemoveTreeAt(int directory, const std::string& name) noexcept;

// Removes everything in the open directory, as RemoveTreeAt does; the
// directory itself stays.
bool EmptyDirectory(int directory) noexcept;

// A temporary file or directory that is removed, with all it holds, when the
// object goes: a job's files never outlive the job, and their numbers are
// free again for the next one. An empty path removes nothing.
class TemporaryPath
{
public:
    TemporaryPath() = default;
    explicit TemporaryPath(std::string path) : m_path(std::move(path)) {}
    ~TemporaryPath();
    TemporaryPath(TemporaryPath&& other) noexcept;
    TemporaryPath& operator=(TemporaryPath&& other) noexcept;
    TemporaryPath(const TemporaryPath&) = delete;
    TemporaryPath& operator=(const TemporaryPath&) = delete;

    [[nodiscard]] const std::string& Path() const noexcept { return m_path; }

private:
    void Remove() noexcept;

    std::string m_path;
};

}  // namespace pellora
