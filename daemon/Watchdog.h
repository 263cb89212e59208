#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "daemon/DaemonBase.h"
#include "daemon/MainThreadQueue.h"
#include "daemon/RestartLoop.h"

namespace pellora
{
// The watchdog daemon: runs one TCheckerThread for the desktop program and
// releases it on the main thread when its loop has ended.
class TDaemon1 : public TDaemon
{
public:
    // mainThread carries CheckerTerminated to the application's main thread;
    // it must outlive this object.
    TDaemon1(MainThreadQueue& mainThread, std::filesystem::path desktopProgram);
    ~TDaemon1() override;

    // Starts a checker thread. While one still watches, it is kept: two
    // checkers would each start their own desktop program.
    bool Start() override;
    // Both ask the checker thread to end.
    bool Stop() override;
    bool ShutDown() override;
    // Throws Error: the checker thread cannot be suspended; it goes on.
    bool Pause() override;
    // Starts a checker that was created but not yet started.
    bool Continue() override;

    // True while a checker thread exists (from Start until CheckerTerminated).
    [[nodiscard]] bool HasChecker() const noexcept { return Checker != nullptr; }

private:
    // Main thread, after the loop of the checker with this number has ended:
    // destroys that checker.
    void CheckerTerminated(std::uint64_t checkerNumber);

    MainThreadQueue& m_mainThread;
    std::filesystem::path m_desktopProgram;
    std::unique_ptr<TCheckerThread> Checker;
    // Numbers the checkers, so that a late hand-off of an old checker never
    // releases a newer one.
    std::uint64_t m_checkerNumber = 0;
    // Lets queued hand-offs tell that this object is gone.
    std::shared_ptr<int> m_lifetime = std::make_shared<int>(0);
};
}  // namespace pellora
