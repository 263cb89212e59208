#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/ChildProcess.h"
#include "tests/support/CaptureListener.h"
#include "tests/support/ScopedEnvironment.h"

namespace pellora::test
{
// A CUPS scheduler of the test's own, so printing tests never touch the
// machine's printers:
//
//     PrivateCupsd cups;
//     CaptureListener& receipt = cups.AddCaptureQueue("Receipt");
//     cups.SetDefault("Receipt");
//     ... print ...
//     receipt.WaitForConnections(1);
//
// The scheduler keeps its configuration, spool and logs in a fresh directory
// under /tmp (readable by the `lp` user, which runs the backends) and listens
// only on a unix socket there. While the object lives, CUPS_SERVER points
// every client at it: `lpr`, `lpstat`, `lpadmin`, libcups in this process and
// Qt. LPDEST and PRINTER are cleared so that they cannot change the default.
// The destructor stops the scheduler with everything it started and removes
// the directory.
//
// Not touched: HOME. `lpoptions` (and so AddInstance) writes
// $HOME/.cups/lpoptions, and libcups reads it for instances and a user's
// default: set HOME to a throw-away directory first when that matters. Note
// that libcups remembers HOME per thread from its first use.
class PrivateCupsd
{
public:
    PrivateCupsd();
    ~PrivateCupsd();
    PrivateCupsd(const PrivateCupsd&) = delete;
    PrivateCupsd& operator=(const PrivateCupsd&) = delete;

    // A raw queue (no filtering) whose device is a new capture listener. The
    // listener lives as long as this object.
    CaptureListener& AddCaptureQueue(const std::string& name);

    // A raw queue printing to any device, e.g. "socket://127.0.0.1:PORT/?contimeout=2".
    void AddRawQueue(const std::string& name, const std::string& deviceUri);

    // Makes the queue the system default (lpadmin -d).
    void SetDefault(const std::string& name);

    // A user instance "name/instance" (lpoptions -p), kept in $HOME/.cups.
    void AddInstance(const std::string& name, const std::string& instance);

    // Makes the queue refuse new jobs (cupsreject).
    void RejectJobs(const std::string& name);

    void RemoveQueue(const std::string& name);

    // Stops the queue (cupsdisable): lpr still accepts jobs, which wait in
    // the spool until StartQueue (cupsenable).
    void StopQueue(const std::string& name);
    void StartQueue(const std::string& name);

    // Ends the scheduler, keeping its configuration, queues and spool, and
    // starts it again from them: clients meanwhile find no scheduler.
    void StopScheduler();
    void StartScheduler();

    [[nodiscard]] const std::filesystem::path& Directory() const noexcept { return m_directory; }
    [[nodiscard]] const std::string& SocketPath() const noexcept { return m_socketPath; }

    // The scheduler's error log, for failure messages.
    [[nodiscard]] std::string ErrorLog() const;
    // Requests the scheduler has answered so far, each a line of its access
    // log: what a test counts to see how often the program asked.
    [[nodiscard]] std::size_t RequestCount() const;

private:
    void WriteConfiguration() const;
    void Launch();
    void WaitUntilReady();
    void Stop() noexcept;
    // Runs a CUPS command and throws with its output when it fails.
    void Run(const std::string& program, const std::vector<std::string>& arguments) const;

    std::filesystem::path m_directory;
    std::string m_socketPath;
    ScopedEnvironment m_environment;
    std::optional<ChildProcess> m_scheduler;
    std::map<std::string, std::unique_ptr<CaptureListener>> m_captures;
};
}  // namespace pellora::test
