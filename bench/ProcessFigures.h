#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// What the kernel counts for a process, read from /proc.
namespace pellora::bench
{
inline constexpr double kKiBPerMiB = 1024.0;

struct MemoryFigures
{
    double ResidentMiB = 0;  // VmRSS
    double PeakMiB = 0;      // VmHWM, the high-water mark since the last reset
};

MemoryFigures ReadMemory(pid_t pid);

// Sets the high-water mark back to the present resident size, so that the peak
// of one step can be read on its own.
void ResetPeakMemory(pid_t pid);

// Voluntary and involuntary context switches of all the process's threads.
std::uint64_t ContextSwitches(pid_t pid);

std::size_t OpenDescriptors(pid_t pid);
}  // namespace pellora::bench
