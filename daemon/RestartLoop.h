#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <pthread.h>
#include <string_view>

#include "common/ChildProcess.h"
#include "common/StopSignal.h"

namespace pellora
{
// The watch loop, on a thread of its own: starts the desktop program and
// starts it again whenever it is no longer running, while the setting
// AutoRestart is true, until the program ends with the Quit exit status or a
// terminate request arrives. Failures of a cycle are written to standard
// output as "ERROR: " lines.
class RestartLoop
{
public:
    // Created suspended: the loop runs only after Start.
    explicit RestartLoop(std::filesystem::path desktopProgram);
    // Asks the loop to end and waits for it; then ends a desktop program that
    // still runs (SIGTERM, then SIGKILL, then waits).
    ~RestartLoop();
    RestartLoop(const RestartLoop&) = delete;
    RestartLoop& operator=(const RestartLoop&) = delete;

    // Called on the loop's thread itself once the loop has ended. Set it
    // before Start.
    void SetOnTerminate(std::function<void()> handler) { m_onTerminate = std::move(handler); }

    // Starts the thread, with a stack of 4 MiB; throws Error when the thread
    // cannot be created.
    void Start();

    // The terminate request: the loop ends at the end of its current cycle;
    // a sleep in progress is cut short.
    void Terminate() { m_stop.Request(); }

    [[nodiscard]] bool IsStarted() const noexcept { return m_started; }
    [[nodiscard]] bool IsFinished() const noexcept { return m_finished; }

private:
    static void* ThreadMain(void* self);
    void Execute();
    [[nodiscard]] bool ReadAutoRestart() const;
    void StartDesktopProgram();
    static void WriteErrorLine(std::string_view message);

    std::filesystem::path m_desktopProgram;
    std::function<void()> m_onTerminate;
    StopSignal m_stop;
    pthread_t m_thread{};
    bool m_started = false;
    std::atomic<bool> m_finished{false};
    // The desktop program this loop started; used only by the loop's thread
    // while it runs and by the destructor after it has ended.
    std::unique_ptr<ChildProcess> m_desktopProcess;
};
}  // namespace pellora
