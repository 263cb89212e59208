#include "desktop/printing/SchedulerConnection.h"

#include <cerrno>
#include <cups/cups.h>
#include <sys/socket.h>

#include "common/StopSignal.h"
#include "desktop/jobs/JobError.h"
#include "desktop/printing/JobCancelled.h"
#include "desktop/printing/PrintingConstants.h"

namespace pellora
{
namespace
{
using namespace std::chrono_literals;

// How often libcups asks whether to go on waiting while the scheduler is silent.
constexpr double kPatiencePeriodSeconds = 0.25;
// Connecting goes in attempts this long, with the stop looked at between them:
// libcups cannot be woken while it connects.
constexpr auto kConnectAttempt = 500ms;
}  // namespace

SchedulerConnection::SchedulerConnection(const StopSignal* stop) : m_stop(stop)
{
}

SchedulerConnection::~SchedulerConnection() = default;

bool SchedulerConnection::StopRequested() const
{
    return m_stop != nullptr && m_stop->IsRequested();
}

http_t* SchedulerConnection::Begin()
{
    if (StopRequested()) {
        Interrupt(Interruption::Stopped);
    }
    if (!m_http) {
        Connect();
    }
    m_interruption = Interruption::None;
    m_quietSince = Clock::now();
    if (m_http) {
        m_lastActivity = httpGetActivity(m_http.get());
    }
    return m_http.get();
}

void SchedulerConnection::End()
{
    if (m_interruption != Interruption::None) {
        Interrupt(m_interruption);
    }
}

void SchedulerConnection::Connect()
{
    // Made without connecting (a time-out of 0), so that each attempt below can
    // tell a scheduler that does not answer from one that is not there.
    CHandle<http_t, httpClose> http(
        httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 0, nullptr));
    if (!http) {
        return;  // the server's name has no address
    }
    const Clock::time_point deadline = Clock::now() + printing::kSchedulerTimeLimit;
    for (;;) {
        if (httpReconnect2(http.get(), static_cast<int>(kConnectAttempt.count()), nullptr) == 0) {
            break;
        }
        if (httpError(http.get()) != ETIMEDOUT) {
            return;  // refused or no socket: the scheduler is not running
        }
        if (StopRequested()) {
            Interrupt(Interruption::Stopped);
        }
        if (Clock::now() >= deadline) {
            Interrupt(Interruption::TimedOut);
        }
    }
    httpSetTimeout(http.get(), kPatiencePeriodSeconds, &SchedulerConnection::KeepWaiting, this);
    m_http = std::move(http);
}

int SchedulerConnection::KeepWaiting(http_t* http, void* connection)
{
    return static_cast<SchedulerConnection*>(connection)->StillPatient(http) ? 1 : 0;
}

bool SchedulerConnection::StillPatient(http_t* http)
{
    if (m_interruption != Interruption::None) {
        return false;  // given up already: libcups may wait once more before it returns
    }
    if (StopRequested()) {
        m_interruption = Interruption::Stopped;
        return false;
    }
    // libcups notes the second of the last byte that moved: a scheduler that
    // answers slowly but steadily is not silent.
    const Clock::time_point now = Clock::now();
    if (const std::time_t activity = httpGetActivity(http); activity != m_lastActivity) {
        m_lastActivity = activity;
        m_quietSince = now;
    }
    if (now - m_quietSince >= printing::kSchedulerTimeLimit) {
        m_interruption = Interruption::TimedOut;
        return false;
    }
    return true;
}

void SchedulerConnection::Interrupt(Interruption interruption)
{
    // A request cut short leaves the connection in the middle of an exchange.
    m_http.reset();
    m_interruption = Interruption::None;
    if (interruption == Interruption::Stopped) {
        throw JobCancelled();
    }
    throw JobError(FailureReason::SchedulerUnavailable, printing::kSchedulerTimedOut);
}
}  // namespace pellora
