#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <sys/types.h>
#include <unistd.h>

namespace pellora::test
{
// The names (comm) of every process below this one, children and their
// children alike, as /proc shows them now: what a test left running.
inline std::multiset<std::string> DescendantNames()
{
    std::map<pid_t, std::pair<pid_t, std::string>> processes;  // pid: parent, name
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) {
            continue;
        }
        // "pid (comm) state ppid ...": comm may hold spaces and parentheses.
        const std::size_t open = line.find('(');
        const std::size_t close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 > line.size()) {
            continue;
        }
        const pid_t parent = static_cast<pid_t>(std::stol(line.substr(close + 4)));
        processes[static_cast<pid_t>(std::stol(name))] = {parent, line.substr(open + 1, close - open - 1)};
    }
    std::set<pid_t> below{::getpid()};
    std::multiset<std::string> names;
    // Parents may have larger numbers than their children: repeat until no
    // process joins.
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, process] : processes) {
            if (below.count(process.first) != 0 && below.insert(pid).second) {
                names.insert(process.second);
                grew = true;
            }
        }
    }
    return names;
}
}  // namespace pellora::test
