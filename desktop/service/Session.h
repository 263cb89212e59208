#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/FileDescriptor.h"
#include "desktop/certificates/OpenSslHandles.h"
#include "desktop/service/BrowserNoticeLimit.h"
#include "desktop/service/ClientProcess.h"
#include "desktop/service/MainThreadHandOff.h"
#include "desktop/service/MessageMemoryBudget.h"
#include "desktop/service/PeerAccount.h"
#include "desktop/service/ServiceHandlers.h"
#include "desktop/service/SiteSessionCount.h"
#include "desktop/service/WebSocketConnection.h"

namespace pellora
{
// What every session of one service shares, fixed when the service starts.
struct SessionContext
{
    ServiceHandlers Handlers;
    openssl::SslCtxPtr TlsContext;
    std::shared_ptr<MainThreadHandOff> HandOff;
    // What the sessions take together: message memory and sessions per site.
    std::shared_ptr<MessageMemoryBudget> MessageMemory;
    std::shared_ptr<SiteSessionCount> SiteSessions;
    // Which browsers were told of lately as not trusting the certificate.
    std::shared_ptr<BrowserNoticeLimit> BrowserNotices = std::make_shared<BrowserNoticeLimit>();
};

// One connection, served on a thread of its own from the TLS handshake to the
// end: the origin check and the message handlers run on that thread, only the
// error report is handed to the main thread. Made and started by the listener
// (WebSocketService).
class Session final : public WebSocketConnectionEvents
{
public:
    // The stop handle is a second descriptor of the socket, made by the
    // listener, which closes a connection it cannot make one for: without it
    // the session could not be stopped.
    // The peer is the client's end as the listener found it (its account and
    // socket), for finding the program that holds it.
    Session(std::shared_ptr<const SessionContext> context, FileDescriptor socket, FileDescriptor stopHandle,
            std::optional<PeerSocket> peer = std::nullopt);
    ~Session() override = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The session's thread: serves the connection until it ends.
    void Serve();
    // Any thread: shuts the connection down, so that Serve returns at once
    // whatever it is waiting for on the network.
    void Shutdown() noexcept;
    // Any thread: ends only the reading, so that the session still sends the
    // answers of the message it handles and then ends, reading no other.
    void ShutdownReading() noexcept;

private:
    RequestVerdict UpgradeRequested(const std::string& origin) override;
    std::optional<std::string> TextMessageReceived(std::string_view text) override;
    std::vector<std::string> BinaryMessageReceived(std::string_view bytes) override;
    void TlsFailed(int code, bool fatal, bool remote) override;
    void CertificateRefused() override;
    void LimitReached(std::string_view what, std::string_view why) override;
    // The origin once known, else the session's number: who a log line names.
    [[nodiscard]] std::string Who() const;

    std::shared_ptr<const SessionContext> m_context;
    FileDescriptor m_socket;                // given to the connection when Serve starts
    FileDescriptor m_shutdownHandle;        // a second descriptor of the same socket, for Shutdown
    std::optional<PeerSocket> m_peer;       // the client's end, when the listener found it
    std::optional<ClientProcess> m_client;  // found before the handshake, when UntrustedBrowser wants it
    std::string m_origin;                   // the page's origin as RequestHead::Origin reads it
    bool m_countedForSite = false;          // m_origin holds one of its site's sessions
    bool m_jobEvents = false;               // the page asked for the answers to its binary messages
    std::uint64_t m_binaryMessages = 0;
    const std::uint64_t m_number;  // unique among the program's sessions
};
}  // namespace pellora
