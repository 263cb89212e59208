#include "daemon/Watchdog.h"

#include <utility>

namespace pellora
{
Watchdog::Watchdog(MainThreadQueue& mainThread, std::filesystem::path desktopProgram)
    : m_mainThread(mainThread), m_desktopProgram(std::move(desktopProgram))
{
}

Watchdog::~Watchdog() = default;

void Watchdog::Start()
{
    if (m_loop && !m_loop->IsFinished()) {
        return;
    }
    m_loop.reset();
    auto loop = std::make_unique<RestartLoop>(m_desktopProgram);
    const std::uint64_t number = ++m_loopNumber;
    loop->SetOnTerminate([this, number, alive = std::weak_ptr<int>(m_lifetime)] {
        m_mainThread.Post([this, number, alive] {
            if (alive.lock()) {
                LoopEnded(number);
            }
        });
    });
    // The hand-off runs on the main thread, which is here now, so it cannot
    // come before the loop is stored.
    loop->Start();
    m_loop = std::move(loop);
}

void Watchdog::Stop()
{
    if (m_loop) {
        m_loop->Terminate();
    }
}

void Watchdog::ShutDown()
{
    Stop();
}

void Watchdog::LoopEnded(std::uint64_t loopNumber)
{
    if (loopNumber == m_loopNumber) {
        m_loop.reset();
    }
}
}  // namespace pellora
