#include "daemon/RestartLoop.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "common/Constants.h"
#include "common/Error.h"
#include "common/SettingsStore.h"
#include "common/UserAccount.h"
#include "daemon/DaemonConstants.h"

namespace pellora
{
namespace
{
// Frees the attributes however thread creation goes.
class ThreadAttributes
{
public:
    ThreadAttributes() { pthread_attr_init(&m_attributes); }
    ~ThreadAttributes() { pthread_attr_destroy(&m_attributes); }
    ThreadAttributes(const ThreadAttributes&) = delete;
    ThreadAttributes& operator=(const ThreadAttributes&) = delete;
    pthread_attr_t* Get() noexcept { return &m_attributes; }

private:
    pthread_attr_t m_attributes{};
};
}  // namespace

TCheckerThread::TCheckerThread(std::filesystem::path desktopProgram, std::size_t stackSize)
    : m_desktopProgram(std::move(desktopProgram)), m_stackSize(stackSize)
{
}

TCheckerThread::~TCheckerThread()
{
    if (m_started) {
        m_stop.Request();
        pthread_join(m_thread, nullptr);
    }
    if (DesktopProcess && DesktopProcess->IsRunning()) {
        DesktopProcess->Terminate();
    }
}

void TCheckerThread::Start()
{
    if (m_started) {
        return;
    }
    ThreadAttributes attributes;
    if (const int result = pthread_attr_setstacksize(attributes.Get(), m_stackSize); result != 0) {
        throw Error(std::string("Cannot set the checker thread's stack size: ") + std::strerror(result));
    }
    if (const int result = pthread_create(&m_thread, attributes.Get(), &TCheckerThread::ThreadMain, this);
        result != 0) {
        throw Error(std::string("Cannot start the checker thread: ") + std::strerror(result));
    }
    m_started = true;
}

void TCheckerThread::Suspend()
{
    throw Error("Cannot suspend the checker thread: POSIX threads cannot be suspended by another thread");
}

void* TCheckerThread::ThreadMain(void* self)
{
    auto* thread = static_cast<TCheckerThread*>(self);
    try {
        thread->Execute();
    } catch (...) {
        // Nothing may leave a thread's start routine; Execute already reports
        // every failure of a cycle, so only a failed report itself lands here.
    }
    thread->m_finished = true;
    if (thread->m_onTerminate) {
        try {
            thread->m_onTerminate();
        } catch (...) {
        }
    }
    return nullptr;
}

void TCheckerThread::Execute()
{
    do {
        try {
            if (!ReadAutoRestart()) {
                // The user turned watching off: the program is left as it is.
                m_stop.WaitFor(constants::kCheckerAutoRestartOffWait);
                continue;
            }
            // IsRunning reaps an ended program, so its exit code is known below.
            const bool running = DesktopProcess && DesktopProcess->IsRunning();
            if (DesktopProcess && !running && DesktopProcess->ExitCode() == constants::kQuitExitStatus) {
                return;  // the user chose Quit: stop watching for good
            }
            if (!running) {
                StartDesktopProgram();
            }
            m_stop.WaitFor(constants::kCheckerPollPeriod);
        } catch (const std::exception& error) {
            WriteErrorLine(error.what());
            m_stop.WaitFor(constants::kCheckerErrorWait);
        }
    } while (!m_stop.IsRequested());
}

bool TCheckerThread::ReadAutoRestart() const
{
    const std::string directory = RunShellEcho(std::string(constants::kDaemonSettingsDirectory));
    if (directory.empty()) {
        // Without the expansion the file name would be relative to whatever
        // the working directory is; read no stranger's file.
        throw Error("The shell could not expand the settings directory " +
                    std::string(constants::kDaemonSettingsDirectory));
    }
    // Reads the file (a missing one reads as empty) and never writes it.
    const SettingsStore settings = SettingsStore::LoadSettings(directory);
    return settings.GetSettingBoolean(constants::kAutoRestartKey, constants::kAutoRestartDefault);
}

void TCheckerThread::StartDesktopProgram()
{
    // The previous program has ended and been reaped; a failed start leaves
    // no process object, so the next cycle tries again.
    DesktopProcess.reset();
    DesktopProcess = std::make_unique<ChildProcess>(m_desktopProgram.string(), std::vector<std::string>{},
                                                    ChildProcess::Streams::Inherit);
}

void TCheckerThread::WriteErrorLine(std::string_view message)
{
    std::string line(constants::kErrorLinePrefix);
    line += message;
    // One failure, one line.
    std::replace_if(
        line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    line += '\n';
    std::cout << line << std::flush;
}
}  // namespace pellora
