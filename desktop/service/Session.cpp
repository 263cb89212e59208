#include "desktop/service/Session.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <sys/socket.h>
#include <utility>

#include "common/EventLog.h"
#include "desktop/service/BrowserName.h"
#include "desktop/service/ServiceConstants.h"

namespace pellora
{
namespace
{
// Line handed to the error handler when TLS fails; code, fatal flag and remote
// flag follow in this order.
constexpr std::string_view kTlsErrorFormat = "[ERROR] SSL Error. Code: %d, IsFatal: %s, Remote: %s";

std::uint64_t NextSessionNumber()
{
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}
}  // namespace

Session::Session(std::shared_ptr<const SessionContext> context, FileDescriptor socket, FileDescriptor stopHandle,
                 std::optional<PeerSocket> peer)
    : m_context(std::move(context)), m_socket(std::move(socket)), m_shutdownHandle(std::move(stopHandle)), m_peer(peer),
      m_number(NextSessionNumber())
{
}

void Session::Serve()
{
    ConnectionLimits limits;
    limits.MessageMemory = m_context->MessageMemory.get();
    limits.RequestTime = m_context->Handlers.Limits.RequestTime;
    try {
        if (m_context->Handlers.UntrustedBrowser && m_peer) {
            // Now, while the client holds its end: a browser that refuses the
            // certificate closes it right after its alert, before we read that.
            m_client = FindSocketHolder(m_peer->Account, m_peer->Inode);
        }
        ServeWebSocketConnection(std::move(m_socket), m_context->TlsContext.get(), limits, *this);
    } catch (...) {
        // A handler's error ends the session and closes its connection.
    }
    if (m_countedForSite) {
        m_context->SiteSessions->Remove(m_origin);
    }
}

void Session::Shutdown() noexcept
{
    if (m_shutdownHandle.IsValid()) {
        ::shutdown(m_shutdownHandle.Get(), SHUT_RDWR);
    }
}

void Session::ShutdownReading() noexcept
{
    if (m_shutdownHandle.IsValid()) {
        ::shutdown(m_shutdownHandle.Get(), SHUT_RD);
    }
}

RequestVerdict Session::UpgradeRequested(const std::string& origin)
{
    m_origin = origin;
    if (m_origin.empty()) {
        return RequestVerdict::Close;
    }
    const ServiceHandlers& handlers = m_context->Handlers;
    if (handlers.IsOriginBlocked && handlers.IsOriginBlocked(m_origin)) {
        return RequestVerdict::Refuse;
    }
    m_countedForSite = m_context->SiteSessions->TryAdd(m_origin);
    if (!m_countedForSite) {
        LimitReached("closed a session",
                     std::to_string(m_context->SiteSessions->MaxPerSite()) + " sessions of this site are open");
        return RequestVerdict::Busy;
    }
    return RequestVerdict::Serve;
}

std::optional<std::string> Session::TextMessageReceived(std::string_view text)
{
    const ServiceHandlers& handlers = m_context->Handlers;
    if (text.empty() || !handlers.TextRequest) {
        return std::nullopt;
    }
    // The reply is written by this thread as soon as the handler has returned,
    // before anything else is read: the main thread never writes to a socket,
    // so a peer that stops reading cannot freeze the program.
    std::string reply = handlers.TextRequest(text, m_origin);
    if (text == service::kJobEventsRequest) {
        m_jobEvents = true;
    }
    return reply;
}

std::vector<std::string> Session::BinaryMessageReceived(std::string_view bytes)
{
    const ServiceHandlers& handlers = m_context->Handlers;
    if (bytes.empty() || !handlers.BinaryRequest) {
        return {};
    }
    // Counted whether or not the page wants the answers, so that a message's
    // number does not depend on when it asked.
    const std::uint64_t seq = ++m_binaryMessages;
    std::vector<std::string> replies = handlers.BinaryRequest(bytes, m_origin, m_number, seq);
    if (!m_jobEvents) {
        return {};
    }
    return replies;
}

std::string Session::Who() const
{
    return m_origin.empty() ? "session " + std::to_string(m_number) : m_origin;
}

void Session::LimitReached(std::string_view what, std::string_view why)
{
    LogEvent(Who(), what, why);
}

void Session::TlsFailed(int code, bool fatal, bool remote)
{
    const ServiceHandlers& handlers = m_context->Handlers;
    if (!handlers.Error) {
        return;
    }
    const std::string fatalText = fatal ? "true" : "false";
    const std::string remoteText = remote ? "true" : "false";
    const int length = std::snprintf(nullptr, 0, kTlsErrorFormat.data(), code, fatalText.c_str(), remoteText.c_str());
    std::string text(static_cast<std::size_t>(length), '\0');
    std::snprintf(text.data(), text.size() + 1, kTlsErrorFormat.data(), code, fatalText.c_str(), remoteText.c_str());
    // Reporting is best effort: a stopping service gives the line up.
    m_context->HandOff->Run([&handlers, &text] { handlers.Error(text); });
}

void Session::CertificateRefused()
{
    const ServiceHandlers& handlers = m_context->Handlers;
    if (!handlers.UntrustedBrowser) {
        return;
    }
    const std::string browser = m_client ? BrowserName(*m_client) : std::string(kUnknownProgram);
    if (!m_context->BrowserNotices->Admit(browser, std::chrono::steady_clock::now())) {
        return;
    }
    LogEvent(browser, "refused the connection", "it does not trust Pellora's certificate");
    handlers.UntrustedBrowser(browser);
}
}  // namespace pellora
