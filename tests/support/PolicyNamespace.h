#pragma once

#include <filesystem>
#include <functional>
#include <optional>

namespace pellora::test
{
// Runs `call` in a child process with a private mount namespace in which the
// directory `policy` is laid over /etc/pellora/ (a throw-away overlay over
// /etc first makes the mount point when the system has none), and returns
// what `call` returned (keep it below 100). Nothing leaves the namespace: the
// machine's /etc stays as it was. Nothing when the test does not run as root;
// throws when the child cannot set up the namespace.
std::optional<int> RunWithSystemPolicy(const std::filesystem::path& policy, const std::function<int()>& call);
}  // namespace pellora::test
