#include "daemon/Watchdog.h"

#include <utility>

#include "daemon/DaemonConstants.h"

namespace pellora
{
TDaemon1::TDaemon1(MainThreadQueue& mainThread, std::filesystem::path desktopProgram)
    : m_mainThread(mainThread), m_desktopProgram(std::move(desktopProgram))
{
}

// The checker's destructor ends its loop and a desktop program that still runs.
TDaemon1::~TDaemon1() = default;

bool TDaemon1::Start()
{
    if (Checker && !Checker->IsFinished()) {
        return true;
    }
    Checker.reset();
    auto checker = std::make_unique<TCheckerThread>(m_desktopProgram, constants::kCheckerStackSize);
    const std::uint64_t number = ++m_checkerNumber;
    checker->SetOnTerminate([this, number, alive = std::weak_ptr<int>(m_lifetime)] {
        m_mainThread.Post([this, number, alive] {
            if (alive.lock()) {
                CheckerTerminated(number);
            }
        });
    });
    // The hand-off runs on the main thread, which is here now, so it cannot
    // come before the checker is stored.
    checker->Start();
    Checker = std::move(checker);
    return true;
}

bool TDaemon1::Stop()
{
    if (Checker) {
        Checker->Terminate();
    }
    return true;
}

bool TDaemon1::ShutDown()
{
    return Stop();
}

bool TDaemon1::Pause()
{
    if (Checker) {
        Checker->Suspend();
    }
    return true;
}

bool TDaemon1::Continue()
{
    if (Checker && !Checker->IsStarted()) {
        Checker->Start();
    }
    return true;
}

void TDaemon1::CheckerTerminated(std::uint64_t checkerNumber)
{
    if (checkerNumber == m_checkerNumber) {
        Checker.reset();
    }
}
}  // namespace pellora
