// Builds the copies list of an unpacked file group whose top-level names come
// from the input, one per line, as the archive's sender chose them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <string>
#include <unistd.h>

#include "common/Ascii.h"
#include "common/Error.h"
#include "desktop/unpacking/FileGroup.h"
#include "fuzz/FuzzSupport.h"

namespace
{
namespace fs = std::filesystem;

constexpr std::size_t kMaxNames = 16;
constexpr std::size_t kMaxNameLength = 255;  // NAME_MAX

// The names the input gives that can be file names here.
std::set<std::string> ReadNames(std::string_view text)
{
    std::set<std::string> names;
    while (!text.empty() && names.size() < kMaxNames) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line != "." && line != ".." && line.size() <= kMaxNameLength &&
            line.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos) {
            names.emplace(line);
        }
    }
    return names;
}

std::int32_t LeadingNumber(const std::string& path)
{
    const std::string name = fs::path(path).filename().string();
    return pellora::ascii::ParseInteger(std::string_view(name).substr(0, name.find(',')));
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace pellora;
    const std::set<std::string> names = ReadNames(fuzz::AsText(data, size));
    const fs::path directory = fs::path(fuzz::ScratchDirectory()) / "group";
    fs::remove_all(directory);
    fs::create_directory(directory);
    for (const std::string& name : names) {
        const int file = ::open((directory / name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        fuzz::Expect(file >= 0, "the scratch file can be made");
        ::close(file);
    }

    try {
        const std::vector<FileCopies> copies = BuildFileCopies(directory.string());
        fuzz::Expect(copies.size() == names.size(), "every file is printed once");
        std::set<std::string> printed;
        for (const FileCopies& copy : copies) {
            const fs::path path(copy.FilePath);
            fuzz::Expect(path.parent_path() == directory, "every file is in the group directory");
            printed.insert(path.filename().string());
        }
        fuzz::Expect(printed == names, "the files printed are the files unpacked");
        if (copies.size() > 1) {
            fuzz::Expect(std::is_sorted(copies.begin(), copies.end(),
                                        [](const FileCopies& first, const FileCopies& second) {
                                            return LeadingNumber(first.FilePath) < LeadingNumber(second.FilePath);
                                        }),
                         "files print in the order of their numbers");
        }
    } catch (const Error&) {
        // A name without order and copies, or with a field that is no number:
        // the job is reported, nothing prints.
    }
    return 0;
}
