#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "daemon/MainThreadQueue.h"
#include "daemon/RestartLoop.h"

namespace pellora
{
// The watchdog: runs one RestartLoop for the desktop program and releases it
// on the main thread when the loop has ended.
class Watchdog
{
public:
    // mainThread carries the end of a loop to the application's main thread;
    // it must outlive this object.
    Watchdog(MainThreadQueue& mainThread, std::filesystem::path desktopProgram);
    // The loop's destructor ends it and a desktop program that still runs.
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // Starts a restart loop. While one still watches, it is kept: two loops
    // would each start their own desktop program. Throws Error when the loop's
    // thread cannot be started.
    void Start();
    // Both ask the loop to end.
    void Stop();
    void ShutDown();

    // True while a loop exists (from Start until the main thread released it).
    [[nodiscard]] bool HasRestartLoop() const noexcept { return m_loop != nullptr; }

private:
    // Main thread, after the loop with this number has ended: destroys it.
    void LoopEnded(std::uint64_t loopNumber);

    MainThreadQueue& m_mainThread;
    std::filesystem::path m_desktopProgram;
    std::unique_ptr<RestartLoop> m_loop;
    // Numbers the loops, so that a late hand-off of an old loop never releases
    // a newer one.
    std::uint64_t m_loopNumber = 0;
    // Lets queued hand-offs tell that this object is gone.
    std::shared_ptr<int> m_lifetime = std::make_shared<int>(0);
};
}  // namespace pellora
