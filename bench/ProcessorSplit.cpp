/*
 * Puts the calling thread on one processor and all other threads of this process and the servers
 * on a second, for as long as the object lives. The destructor gives them all the mask the caller
 * had at the start. With fewer than two allowed processors nothing is moved, and m_split stays
 * unset so that nothing is restored.
 */
#include "bench/ProcessorSplit.h"

#include <filesystem>
#include <string>
#include <unistd.h>

namespace pellora::bench
{
namespace
{
cpu_set_t OneProcessor(int processor)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(processor, &set);
    return set;
}

// Every thread of the process but the caller; threads that end meanwhile are
// simply not found.
void PlaceThreads(pid_t process, const cpu_set_t& set)
{
    const pid_t caller = ::gettid();
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(process) + "/task", error)) {
        const pid_t thread = std::stoi(task.path().filename().string());
        if (thread != caller) {
            static_cast<void>(::sched_setaffinity(thread, sizeof(set), &set));
        }
    }
}

// The n-th processor this thread may use, or -1.
int AllowedProcessor(const cpu_set_t& allowed, int n)
{
    for (int processor = 0; processor < CPU_SETSIZE; ++processor) {
        // n drops only at allowed processors: with 2 and 5 allowed, n = 1 passes over 2 and
        // returns 5.
        if (CPU_ISSET(processor, &allowed) && n-- == 0) {
            return processor;
        }
    }
    return -1;
}
}  // namespace

ProcessorSplit::ProcessorSplit(const std::vector<pid_t>& servers) : m_processes(servers)
{
    // Included so that this process's other threads join the servers' side; PlaceThreads leaves
    // out the caller.
    m_processes.push_back(::getpid());
    if (::sched_getaffinity(0, sizeof(m_original), &m_original) != 0) {
        return;
    }
    const int client = AllowedProcessor(m_original, 0);
    const int server = AllowedProcessor(m_original, 1);
    if (client < 0 || server < 0) {
        return;
    }
    const cpu_set_t clientSet = OneProcessor(client);
    const cpu_set_t serverSet = OneProcessor(server);
    static_cast<void>(::sched_setaffinity(0, sizeof(clientSet), &clientSet));
    for (const pid_t process : m_processes) {
        PlaceThreads(process, serverSet);
    }
    m_split = true;
}

ProcessorSplit::~ProcessorSplit()
{
    if (!m_split) {
        return;
    }
    // Lists the threads afresh, so those started during the split, which inherited its mask, are
    // widened too.
    for (const pid_t process : m_processes) {
        PlaceThreads(process, m_original);
    }
    static_cast<void>(::sched_setaffinity(0, sizeof(m_original), &m_original));
}
}  // namespace pellora::bench
