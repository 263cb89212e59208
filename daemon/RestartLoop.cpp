#include "daemon/RestartLoop.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "common/Constants.h"
#include "common/Error.h"
#include "common/Policy.h"
#include "common/SettingsStore.h"
#include "common/UserAccount.h"

namespace pellora
{
namespace
{
using namespace std::chrono_literals;

constexpr auto kPollPeriod = 1000ms;           // while AutoRestart is true
constexpr auto kAutoRestartOffWait = 10000ms;  // while AutoRestart is false
constexpr auto kErrorWait = 5000ms;            // after a failed cycle
constexpr std::size_t kStackSize = std::size_t{4} * 1024 * 1024;

// Prefix of the failure lines the watchdog writes to standard output.
constexpr std::string_view kErrorLinePrefix = "ERROR: ";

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

RestartLoop::RestartLoop(std::filesystem::path desktopProgram) : m_desktopProgram(std::move(desktopProgram))
{
}

RestartLoop::~RestartLoop()
{
    if (m_started) {
        m_stop.Request();
        pthread_join(m_thread, nullptr);
    }
    if (m_desktopProcess && m_desktopProcess->IsRunning()) {
        m_desktopProcess->Terminate();
    }
}

void RestartLoop::Start()
{
    if (m_started) {
        return;
    }
    ThreadAttributes attributes;
    if (const int result = pthread_attr_setstacksize(attributes.Get(), kStackSize); result != 0) {
        throw Error(std::string("Cannot set the checker thread's stack size: ") + std::strerror(result));
    }
    if (const int result = pthread_create(&m_thread, attributes.Get(), &RestartLoop::ThreadMain, this); result != 0) {
        throw Error(std::string("Cannot start the checker thread: ") + std::strerror(result));
    }
    m_started = true;
}

void* RestartLoop::ThreadMain(void* self)
{
    auto* thread = static_cast<RestartLoop*>(self);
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

void RestartLoop::Execute()
{
    do {
        try {
            if (!ReadAutoRestart()) {
                // The user turned watching off: the program is left as it is.
                m_stop.WaitFor(kAutoRestartOffWait);
                continue;
            }
            // IsRunning reaps an ended program, so its exit code is known below.
            const bool running = m_desktopProcess && m_desktopProcess->IsRunning();
            if (m_desktopProcess && !running && m_desktopProcess->ExitCode() == constants::kQuitExitStatus) {
                return;  // the user chose Quit: stop watching for good
            }
            if (!running) {
                StartDesktopProgram();
            }
            m_stop.WaitFor(kPollPeriod);
        } catch (const std::exception& error) {
            WriteErrorLine(error.what());
            m_stop.WaitFor(kErrorWait);
        }
    } while (!m_stop.IsRequested());
}

bool RestartLoop::ReadAutoRestart() const
{
    // The settings directory of the account that runs the watchdog, as "~"
    // names it (so a watchdog running as root reads root's settings). Asked
    // afresh at each poll, which costs no process.
    const std::string home = GetOwnHomeDir();
    if (home.empty()) {
        // Without a home the file name would be relative to whatever the
        // working directory is; read no stranger's file.
        throw Error("The settings directory ~" + std::string(constants::kSettingsSubdirectory) +
                    " cannot be found: HOME is not set and the user database names no home.");
    }
    const std::string directory = home + std::string(constants::kSettingsSubdirectory);
    // Reads the file (a missing one reads as empty) and never writes it; a
    // file that is not well-formed throws, and the loop reports it.
    const SettingsStore settings = SettingsStore::LoadSettings(directory);
    return ReadSetting(settings::kAutoRestart, {.User = &settings});
}

void RestartLoop::StartDesktopProgram()
{
    // The previous program has ended and been reaped; a failed start leaves
    // no process object, so the next cycle tries again.
    m_desktopProcess.reset();
    m_desktopProcess = std::make_unique<ChildProcess>(
        m_desktopProgram.string(), std::vector<std::string>{"--" + std::string(constants::kWaitForInstanceOption)},
        ChildProcess::Streams::Inherit);
}

void RestartLoop::WriteErrorLine(std::string_view message)
{
    std::string line(kErrorLinePrefix);
    line += message;
    // One failure, one line.
    std::replace_if(
        line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    line += '\n';
    std::cout << line << std::flush;
}
}  // namespace pellora
