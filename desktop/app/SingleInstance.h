#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "common/FileDescriptor.h"

namespace pellora
{
// One program per user. The first start holds a lock file (the kernel lets it
// go when the program ends, however it ends) and listens on a socket beside
// it; a later start finds the lock taken and asks the running program, over
// that socket, to open its window. Both live in $XDG_RUNTIME_DIR (the user's
// own, per login) or, without one, in the settings directory; the socket is
// the owner's only, and the running program answers no other account.
//
// Main thread only.
class SingleInstance
{
public:
    // Where the lock and the socket live: $XDG_RUNTIME_DIR when it is set,
    // otherwise the settings directory.
    [[nodiscard]] static std::filesystem::path DefaultDirectory();

    explicit SingleInstance(std::filesystem::path directory);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // True when this program is now the user's one: it holds the lock and
    // listens for later starts. False while another program holds the lock.
    // Throws Error when the lock file cannot be opened at all.
    [[nodiscard]] bool Claim();

    // Asks the program that holds the lock to open its window, waiting for it
    // to listen (it may be starting) and to answer, at most for the deadline.
    // True when it answered.
    [[nodiscard]] bool AskToOpenWindow(std::chrono::milliseconds deadline) const;

    // After Claim: `open` runs on the main thread for each later start of the
    // user's program.
    void OnOpenRequest(std::function<void()> open);

private:
    void AnswerRequest();

    std::filesystem::path m_lockPath;
    std::filesystem::path m_socketPath;
    FileDescriptor m_lock;
    FileDescriptor m_listener;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::function<void()> m_open;
};
}  // namespace pellora
