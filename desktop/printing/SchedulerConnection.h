#pragma once

#include <chrono>
#include <ctime>
#include <cups/http.h>

#include "common/CHandle.h"

namespace pellora
{
class StopSignal;

// One connection of its own to the print scheduler (CUPS), made when first
// needed, on which every request gets at most printing::kSchedulerTimeLimit of
// silence from the scheduler, and ends soon after a stop request. libcups' own
// connection of each thread waits far longer and cannot be stopped. Not
// shared between threads; the stop signal must outlive the object.
//
// libcups waits up to a second for each request's "100 Continue" before it
// lets the time-out callback decide, so a stop takes effect within about
// 1.25 s per request in progress.
//
//     http_t* http = connection.Begin();   // null: the scheduler is not running
//     ... a libcups call on http ...
//     connection.End();                    // throws if the call was cut short
class SchedulerConnection
{
public:
    explicit SchedulerConnection(const StopSignal* stop = nullptr);
    SchedulerConnection(const SchedulerConnection&) = delete;
    SchedulerConnection& operator=(const SchedulerConnection&) = delete;
    SchedulerConnection(SchedulerConnection&&) = delete;
    SchedulerConnection& operator=(SchedulerConnection&&) = delete;
    ~SchedulerConnection();

    // Starts a request: the connection, made when there is none, with the
    // silence counted from now. Null when nothing listens where the scheduler
    // should (it is not running): that is no time-out, and the next request
    // tries again. Throws JobCancelled once the stop is requested, and Error
    // (kSchedulerTimedOut) when connecting outlasts the time limit.
    http_t* Begin();

    // Ends a request that libcups returned from: throws JobCancelled when the
    // stop cut it short and Error(kSchedulerTimedOut) when the scheduler's
    // silence did. The connection is dropped then; the next request makes
    // another.
    void End();

private:
    enum class Interruption
    {
        None,
        TimedOut,
        Stopped,
    };
    using Clock = std::chrono::steady_clock;

    void Connect();
    [[nodiscard]] bool StopRequested() const;
    // libcups' time-out callback: 1 keeps waiting, 0 gives up.
    static int KeepWaiting(http_t* http, void* connection);
    bool StillPatient(http_t* http);
    [[noreturn]] void Interrupt(Interruption interruption);

    const StopSignal* m_stop;
    CHandle<http_t, httpClose> m_http;
    Interruption m_interruption = Interruption::None;
    Clock::time_point m_quietSince;
    std::time_t m_lastActivity = 0;
};
}  // namespace pellora
