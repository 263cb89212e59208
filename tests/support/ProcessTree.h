#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace pellora::test
{
// A process as /proc shows it.
struct ProcessEntry
{
    pid_t Pid = 0;
    pid_t Parent = 0;
    std::string Name;  // comm
    int Niceness = 0;
};

// Every process below this one, children and their children alike, as /proc
// shows them now: what a test left running.
inline std::vector<ProcessEntry> Descendants()
{
    std::map<pid_t, ProcessEntry> processes;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string number = entry.path().filename().string();
        if (number.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) {
            continue;
        }
        // "pid (comm) state ppid ...": comm may hold spaces and parentheses;
        // the niceness is the 19th field.
        const std::size_t open = line.find('(');
        const std::size_t close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) {
            continue;
        }
        std::istringstream fields(line.substr(close + 2));
        std::string state;
        ProcessEntry process;
        fields >> state >> process.Parent;
        for (int field = 5; field < 19 && fields; ++field) {
            std::string skipped;
            fields >> skipped;
        }
        fields >> process.Niceness;
        process.Pid = static_cast<pid_t>(std::stol(number));
        process.Name = line.substr(open + 1, close - open - 1);
        processes[process.Pid] = process;
    }
    std::set<pid_t> below{::getpid()};
    std::vector<ProcessEntry> descendants;
    // Parents may have larger numbers than their children: repeat until no
    // process joins.
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, process] : processes) {
            if (below.count(process.Parent) != 0 && below.insert(pid).second) {
                descendants.push_back(process);
                grew = true;
            }
        }
    }
    return descendants;
}

// Their names (comm).
inline std::multiset<std::string> DescendantNames()
{
    std::multiset<std::string> names;
    for (const ProcessEntry& process : Descendants()) {
        names.insert(process.Name);
    }
    return names;
}
}  // namespace pellora::test
