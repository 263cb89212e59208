#pragma once

#include <sched.h>
#include <sys/types.h>
#include <vector>

namespace pellora::bench
{
// While it lives, the calling thread (the client) runs on one processor and
// every other thread of the given processes (servers, this process's own
// included) on another, and threads they start inherit that. Round trips
// then cross the same two processors for every server measured, rather than
// whatever the scheduler picked for each session's thread, which alone
// changes a round trip by half. Everything is put back on destruction. Does
// nothing on a machine with one processor.
class ProcessorSplit
{
public:
    explicit ProcessorSplit(const std::vector<pid_t>& servers);
    ~ProcessorSplit();
    ProcessorSplit(const ProcessorSplit&) = delete;
    ProcessorSplit& operator=(const ProcessorSplit&) = delete;

private:
    std::vector<pid_t> m_processes;
    cpu_set_t m_original{};
    bool m_split = false;
};
}  // namespace pellora::bench
