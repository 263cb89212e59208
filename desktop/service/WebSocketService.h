#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/FileDescriptor.h"
#include "desktop/certificates/CertificateStore.h"
#include "desktop/service/HttpRequestHead.h"
#include "desktop/service/PortWait.h"
#include "desktop/service/ServiceConstants.h"
#include "desktop/service/WebSocketConnection.h"
#include "desktop/sites/SitePermission.h"

// The secure WebSocket service: a listener thread on 127.0.0.1 and one session
// thread per connection. Every handler runs on the main (Qt) thread, one at a
// time, while the thread that handed it over waits.
namespace pellora
{
using StatusHandler = std::function<void(std::uint8_t status)>;
// Returns the reply, which is sent back as one text message (also when empty).
using TextMessageHandler = std::function<std::string(std::string_view text, const std::string& origin)>;
using BinaryMessageHandler = std::function<void(std::string_view bytes, const std::string& origin)>;
using ErrorHandler = std::function<void(const std::string& text)>;
using RequestHandler = std::function<void(const HttpRequestHead& request)>;
using SitePermissionLookup = std::function<SitePermission(std::string_view origin)>;

namespace detail
{
class ListenerCore;
}

// The listener: waits until its port is free (the netstat rule), listens on
// 127.0.0.1, accepts connections and runs a session for each. Create, set the
// fields and Start() on the main thread; Stop() (or the destructor) on the
// main thread ends it together with every session.
class THTTPSServerListeningThread
{
public:
    explicit THTTPSServerListeningThread(std::uint16_t port = service::kPort);
    ~THTTPSServerListeningThread();
    THTTPSServerListeningThread(const THTTPSServerListeningThread&) = delete;
    THTTPSServerListeningThread& operator=(const THTTPSServerListeningThread&) = delete;

    // Set before Start(); read only by the service's threads afterwards. An
    // empty handler is not called.
    bool AuthBasic = false;        // HTTP authentication is not offered: must stay false
    bool AuthDigest = false;       // likewise
    bool SSLMode = true;           // only TLS is served: must stay true
    CertificateStore CertStorage;  // the server certificate with its key, alone
    ErrorHandler OnError;
    RequestHandler OnRequest;
    BinaryMessageHandler OnBinaryMessage;
    TextMessageHandler OnTextMessage;
    StatusHandler OnStatus;
    // Runs on the session's thread for each request's origin.
    SitePermissionLookup PermissionLookup = GetSitePermission;
    std::string NetstatPath = std::string(kNetstatPath);

    // Main thread, once: builds the TLS settings from CertStorage and starts the
    // listener's thread. Throws Error when the certificate cannot be used or
    // the fields ask for what the service does not offer. Needs a
    // QCoreApplication, in whose thread the handlers run.
    void Start();

    // Main thread: stops waiting for the port, stops listening, shuts every
    // session's connection and waits for the listener's and the sessions'
    // threads. Hand-offs still queued for the main thread are given up, so the
    // wait never needs the main thread. Returns true when every thread has
    // ended; false only when called from inside a handler (for example from
    // a modal dialog's event loop): the session whose handler is running then
    // ends as soon as that handler returns. Safe to call more than once, and
    // after the listener ended by itself.
    bool Stop();

    // 0 while waiting for the port (or after it failed to listen), 1 while listening.
    [[nodiscard]] std::uint8_t Status() const;
    [[nodiscard]] std::uint16_t Port() const noexcept { return m_port; }
    // True from Start() until the listener's thread has ended.
    [[nodiscard]] bool IsRunning() const;
    // The sessions whose threads have not ended yet.
    [[nodiscard]] std::size_t SessionCount() const;

private:
    std::uint16_t m_port;
    std::shared_ptr<detail::ListenerCore> m_core;
};

// One connection, served on a thread of its own from the TLS handshake to the
// end: the origin check and the WebSocket messages. Made and started by the
// listener.
class THTTPSServerThread final : public WebSocketConnectionEvents
{
public:
    THTTPSServerThread(std::shared_ptr<detail::ListenerCore> listener, FileDescriptor socket);
    ~THTTPSServerThread() override = default;
    THTTPSServerThread(const THTTPSServerThread&) = delete;
    THTTPSServerThread& operator=(const THTTPSServerThread&) = delete;

    // Copied from the listener before the start.
    ErrorHandler OnError;
    RequestHandler OnRequest;
    BinaryMessageHandler OnBinaryMessage;
    TextMessageHandler OnTextMessage;

    // The session's thread: serves the connection until it ends.
    void Execute();
    // Any thread: shuts the connection down, so that Execute returns at once
    // whatever it is waiting for on the network.
    void Terminate() noexcept;

private:
    RequestVerdict RequestHeadReceived(const HttpRequestHead& head) override;
    std::optional<std::string> TextMessageReceived(std::string_view text) override;
    void BinaryMessageReceived(std::string_view bytes) override;
    void TlsFailed(int code, bool fatal, bool remote) override;

    // Runs the work on the main thread and waits; ends the session (by
    // throwing) when the service is stopping and the work was given up.
    void HandOff(const std::function<void()>& work);

    std::shared_ptr<detail::ListenerCore> m_listener;
    FileDescriptor m_socket;           // given to the connection when Execute starts
    FileDescriptor m_terminateHandle;  // a second descriptor of the same socket, for Terminate
    std::string m_origin;              // the page's origin as the browser sent it, trimmed of spaces
    bool m_allowed = true;             // false when the site lists block the origin
};
}  // namespace pellora
