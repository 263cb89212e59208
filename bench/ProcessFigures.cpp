/*
 * Reads a process's memory, context switches and open descriptors from its directory under /proc.
 * StatusValue does the parsing for both the memory figures and the per-thread switch counts. Reads
 * that find nothing give 0, while a failed peak reset throws.
 */
#include "bench/ProcessFigures.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace pellora::bench
{
namespace
{
std::filesystem::path ProcessDirectory(pid_t pid)
{
    return std::filesystem::path("/proc") / std::to_string(pid);
}

// The number after "name:" in a /proc status file; 0 when the line is missing.
std::uint64_t StatusValue(const std::filesystem::path& statusFile, const std::string& name)
{
    std::ifstream status(statusFile);
    std::string line;
    while (std::getline(status, line)) {
        // The colon makes the whole name match, and matching at the line's start keeps
        // "voluntary_ctxt_switches" from finding the "nonvoluntary" line.
        if (line.starts_with(name + ":")) {
            std::istringstream fields(line.substr(name.size() + 1));
            std::uint64_t value = 0;
            fields >> value;
            return value;
        }
    }
    return 0;
}
}  // namespace

MemoryFigures ReadMemory(pid_t pid)
{
    const std::filesystem::path status = ProcessDirectory(pid) / "status";
    return {static_cast<double>(StatusValue(status, "VmRSS")) / kKiBPerMiB,
            static_cast<double>(StatusValue(status, "VmHWM")) / kKiBPerMiB};
}

void ResetPeakMemory(pid_t pid)
{
    // "5" resets the peak resident size (Linux 4.0 and later).
    std::ofstream clearRefs(ProcessDirectory(pid) / "clear_refs");
    clearRefs << "5";
    // The stream buffers the write, so a refusal by the kernel shows only on flush.
    if (!clearRefs.flush()) {
        throw std::runtime_error("cannot reset the peak memory figure");
    }
}

std::uint64_t ContextSwitches(pid_t pid)
{
    std::uint64_t switches = 0;
    std::error_code ignored;
    // Switches are counted per thread, hence the sum over the task directory. A thread that ends
    // before its file is read adds 0.
    for (const auto& task : std::filesystem::directory_iterator(ProcessDirectory(pid) / "task", ignored)) {
        const std::filesystem::path status = task.path() / "status";
        switches += StatusValue(status, "voluntary_ctxt_switches") + StatusValue(status, "nonvoluntary_ctxt_switches");
    }
    return switches;
}

std::size_t OpenDescriptors(pid_t pid)
{
    std::error_code ignored;
    // Holds one entry per open descriptor; if the directory can't be opened, the iterator equals
    // the end and the count is 0.
    const std::filesystem::directory_iterator entries(ProcessDirectory(pid) / "fd", ignored);
    return static_cast<std::size_t>(std::distance(begin(entries), end(entries)));
}
}  // namespace pellora::bench
