#include "tests/support/PrivateCupsd.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cups/cups.h>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "tests/support/TemporaryDirectory.h"

namespace pellora::test
{
namespace
{
using namespace std::chrono_literals;

// Absolute paths: /usr/sbin is not on every PATH.
const std::string kSetsid = "/usr/bin/setsid";
const std::string kCupsd = "/usr/sbin/cupsd";
const std::string kLpadmin = "/usr/sbin/lpadmin";
const std::string kLpstat = "/usr/bin/lpstat";
const std::string kLpoptions = "/usr/bin/lpoptions";
const std::string kCupsreject = "/usr/sbin/cupsreject";
const std::string kCupsdisable = "/usr/sbin/cupsdisable";
const std::string kCupsenable = "/usr/sbin/cupsenable";
const std::filesystem::path kCupsLibraryDirectory = "/usr/lib/cups";

// The scheduler is usually up well within a second.
constexpr auto kStartLimit = 15s;
constexpr auto kStopLimit = 5s;
constexpr auto kPollPause = 20ms;

std::filesystem::path MakeWorldReadableDirectory()
{
    // Always below /tmp, not TMPDIR: a test's own temporary directory is
    // private to root, and the backends run as `lp`.
    std::string pattern = "/tmp/pellora-cupsd-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::system_category(), "mkdtemp");
    }
    std::filesystem::permissions(pattern, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                              std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                              std::filesystem::perms::others_exec);
    return pattern;
}
}  // namespace

PrivateCupsd::PrivateCupsd() : m_directory(MakeWorldReadableDirectory())
{
    try {
        m_socketPath = (m_directory / "cups.sock").string();
        WriteConfiguration();
        m_environment.Set("CUPS_SERVER", m_socketPath).Unset("LPDEST").Unset("PRINTER");
        // libcups remembers the server per thread once it has used it.
        cupsSetServer(m_socketPath.c_str());

        Launch();
    } catch (...) {
        Stop();
        cupsSetServer(nullptr);
        std::error_code ignored;
        std::filesystem::remove_all(m_directory, ignored);
        throw;
    }
}

PrivateCupsd::~PrivateCupsd()
{
    Stop();
    // Drops libcups' remembered server and connection; the next use reads
    // CUPS_SERVER again, which m_environment restores.
    cupsSetServer(nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(m_directory, ignored);
}

void PrivateCupsd::WriteConfiguration() const
{
    const std::filesystem::path& d = m_directory;
    for (const char* sub : {"spool", "tmp", "cache", "state", "log", "bin"}) {
        std::filesystem::create_directory(d / sub);
    }
    for (const auto& entry : std::filesystem::directory_iterator(kCupsLibraryDirectory)) {
        std::filesystem::create_symlink(entry.path(), d / "bin" / entry.path().filename());
    }

    // A failing device aborts the job instead of stopping the queue or
    // retrying for ever, so one bad test cannot hold up the next job.
    // Every request is logged, so that a test can count what the program
    // asked the scheduler.
    const std::string scheduler = "Listen " + m_socketPath + "\n" + R"(LogLevel warn
AccessLogLevel all
Browsing No
WebInterface No
DefaultAuthType None
ErrorPolicy abort-job
<Location />
  Order allow,deny
  Allow all
</Location>
)";
    WriteFile(d / "cupsd.conf", scheduler);

    std::string files;
    const std::pair<const char*, std::filesystem::path> settings[] = {
        {"ServerRoot", d},
        {"RequestRoot", d / "spool"},
        {"TempDir", d / "tmp"},
        {"CacheDir", d / "cache"},
        {"StateDir", d / "state"},
        {"ServerBin", d / "bin"},
        {"AccessLog", d / "log/access_log"},
        {"ErrorLog", d / "log/error_log"},
        {"PageLog", d / "log/page_log"},
        {"Printcap", d / "printcap"},
    };
    for (const auto& [name, path] : settings) {
        files += std::string(name) + " " + path.string() + "\n";
    }
    WriteFile(d / "cups-files.conf", files + "FileDevice Yes\n");
}

void PrivateCupsd::Launch()
{
    // A session of its own, so that Stop() can end the scheduler together
    // with any backend or filter it left running.
    m_scheduler.emplace(kSetsid,
                        std::vector<std::string>{kCupsd, "-f", "-c", (m_directory / "cupsd.conf").string(), "-s",
                                                 (m_directory / "cups-files.conf").string()},
                        ChildProcess::Streams::Pipe);
    m_scheduler->StandardInput().Reset();
    WaitUntilReady();
}

void PrivateCupsd::StopScheduler()
{
    Stop();
}

void PrivateCupsd::StartScheduler()
{
    if (!m_scheduler) {
        Launch();
    }
}

void PrivateCupsd::WaitUntilReady()
{
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    for (;;) {
        if (!m_scheduler->IsRunning()) {
            throw std::runtime_error("cupsd ended at start-up:\n" + ErrorLog());
        }
        const CommandResult status = RunCommand(kLpstat, {"-r"});
        if (status.Success && status.Output.find("scheduler is running") != std::string::npos) {
            return;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            throw std::runtime_error("cupsd did not answer in time:\n" + ErrorLog());
        }
        std::this_thread::sleep_for(kPollPause);
    }
}

void PrivateCupsd::Stop() noexcept
{
    if (!m_scheduler) {
        return;
    }
    const pid_t group = m_scheduler->Pid();
    if (m_scheduler->IsRunning()) {
        ::kill(-group, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + kStopLimit;
        while (m_scheduler->IsRunning() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(kPollPause);
        }
    }
    // Whatever is left of the session (a backend still connecting) goes too.
    ::kill(-group, SIGKILL);
    m_scheduler.reset();
}

void PrivateCupsd::Run(const std::string& program, const std::vector<std::string>& arguments) const
{
    const CommandResult result = RunCommand(program, arguments);
    if (!result.Success) {
        std::string command = program;
        for (const std::string& argument : arguments) {
            command += " " + argument;
        }
        throw std::runtime_error(command + " failed (" + std::to_string(result.ExitStatus) + "): " + result.Output +
                                 result.ErrorOutput);
    }
}

CaptureListener& PrivateCupsd::AddCaptureQueue(const std::string& name)
{
    auto listener = std::make_unique<CaptureListener>();
    // contimeout makes the socket backend give up on a dead device after two
    // seconds rather than retry.
    AddRawQueue(name, "socket://127.0.0.1:" + std::to_string(listener->Port()) + "/?contimeout=2");
    CaptureListener& result = *listener;
    m_captures[name] = std::move(listener);
    return result;
}

void PrivateCupsd::AddRawQueue(const std::string& name, const std::string& deviceUri)
{
    // Without a driver the queue is raw: jobs reach the device unfiltered.
    Run(kLpadmin, {"-p", name, "-E", "-v", deviceUri, "-o", "printer-error-policy=abort-job"});
}

void PrivateCupsd::SetDefault(const std::string& name)
{
    Run(kLpadmin, {"-d", name});
}

void PrivateCupsd::AddInstance(const std::string& name, const std::string& instance)
{
    if (std::getenv("HOME") == nullptr) {
        throw std::runtime_error("AddInstance needs HOME: lpoptions keeps instances in $HOME/.cups");
    }
    // lpoptions keeps an instance only when it sets some option away from
    // the printer's own value.
    Run(kLpoptions, {"-p", name + "/" + instance, "-o", "copies=2"});
}

void PrivateCupsd::RejectJobs(const std::string& name)
{
    Run(kCupsreject, {name});
}

void PrivateCupsd::StopQueue(const std::string& name)
{
    Run(kCupsdisable, {name});
}

void PrivateCupsd::StartQueue(const std::string& name)
{
    Run(kCupsenable, {name});
}

void PrivateCupsd::RemoveQueue(const std::string& name)
{
    Run(kLpadmin, {"-x", name});
    m_captures.erase(name);
}

std::size_t PrivateCupsd::RequestCount() const
{
    const std::string log = ReadFile(m_directory / "log/access_log");
    return static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n'));
}

std::string PrivateCupsd::ErrorLog() const
{
    return ReadFile(m_directory / "log/error_log");
}
}  // namespace pellora::test
