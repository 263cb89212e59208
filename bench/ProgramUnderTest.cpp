/*
 * Runs the measured executable as a child process in a throw-away home and times how long its
 * fixed port takes to accept a connection. The constructor and ShowOn only prepare environment
 * variables, which matter from the next Start on. Start ends the child of the run before, launches
 * a new one and polls the port until it answers, the child ends or the limit passes.
 */
#include "bench/ProgramUnderTest.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>

#include "bench/BenchConstants.h"
#include "common/Constants.h"
#include "common/FileDescriptor.h"
#include "desktop/service/ServiceConstants.h"

namespace pellora::bench
{
namespace
{
// A refused connection is the ordinary answer while the program is still starting, so it comes
// back as false and is not thrown.
bool PortTakesConnections(std::uint16_t port)
{
    const FileDescriptor probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Closed with a reset, the probe leaves no connection waiting out its time
    // on either end: a start measured with nothing on the port finds nothing.
    const linger reset{1, 0};
    ::setsockopt(probe.Get(), SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(probe.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}
}  // namespace

ProgramUnderTest::ProgramUnderTest(std::string executable, const std::string& scheduler)
    : m_executable(std::move(executable))
{
    // The program follows $HOME unless it runs under sudo or an installer.
    m_environment.Set("HOME", m_home.Path().string())
        .Unset("SUDO_USER")
        .Unset("INSTALL_PKG_SESSION_ID")
        .Set("QT_QPA_PLATFORM", "offscreen")
        .Set("CUPS_SERVER", scheduler.empty() ? (m_home / "no-scheduler").string() : scheduler);
    std::filesystem::create_directories(SettingsDirectory());
    const std::filesystem::path runtime = m_home / "runtime";
    std::filesystem::create_directory(runtime);
    // The XDG base directory rules want the runtime directory open to its owner alone, mode 0700.
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    m_environment.Set("XDG_RUNTIME_DIR", runtime.string());
}

std::filesystem::path ProgramUnderTest::SettingsDirectory() const
{
    // Joined as strings, which adds no separator: the constant must bring its own leading slash.
    // With the path operator such an absolute part would replace the home directory.
    return m_home.Path().string() + std::string(constants::kSettingsSubdirectory);
}

void ProgramUnderTest::ShowOn(const std::string& display)
{
    m_environment.Set("QT_QPA_PLATFORM", "xcb").Set("DISPLAY", display);
}

std::chrono::duration<double, std::milli> ProgramUnderTest::Start(std::chrono::seconds limit)
{
    // Before the clock starts: the port is fixed, so a child still listening would answer the
    // probe in place of the new one.
    Stop();
    const auto start = std::chrono::steady_clock::now();
    m_process =
        std::make_unique<ChildProcess>(m_executable, std::vector<std::string>{}, ChildProcess::Streams::Inherit);
    while (!PortTakesConnections(service::kPort)) {
        // Looked at in each turn, so a program that dies early fails at once and does not use up
        // the limit.
        if (!m_process->IsRunning()) {
            throw std::runtime_error(m_executable + " ended before it listened");
        }
        if (std::chrono::steady_clock::now() - start > limit) {
            throw std::runtime_error(m_executable + " did not listen in time");
        }
        std::this_thread::sleep_for(kConnectPollPause);
    }
    return std::chrono::steady_clock::now() - start;
}

void ProgramUnderTest::Stop()
{
    if (m_process) {
        m_process->Terminate();
        m_process.reset();
    }
}

pid_t ProgramUnderTest::Pid() const
{
    if (!m_process) {
        throw std::runtime_error("the program does not run");
    }
    return m_process->Pid();
}
}  // namespace pellora::bench
