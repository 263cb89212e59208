#pragma once

#include <filesystem>
#include <functional>
#include <optional>

namespace pellora::test
{
// Runs `call` in a child process that has given up root for the account
// "nobody" (root writes anywhere, so a test of a refused write needs another
// account), with `directory` as its working directory, and returns what
// `call` returned (keep it below 100). Nothing when this system has no
// account "nobody"; throws when the child cannot become it or cannot enter
// `directory`. That account must reach the directory through every parent:
// make it below kTemporaryDirectoryForAll, never in the build tree, which may
// sit in a private home such as /root.
std::optional<int> RunAsNobody(const std::filesystem::path& directory, const std::function<int()>& call);
}  // namespace pellora::test
