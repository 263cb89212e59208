#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "desktop/certificates/CertificateStore.h"
#include "desktop/service/ServiceConstants.h"
#include "desktop/service/ServiceHandlers.h"

// The secure WebSocket service: a listener thread on 127.0.0.1 and one session
// thread per connection (Session). It knows nothing of what the messages mean
// or which sites may print: the handlers and the origin check are handed in.
namespace pellora
{
// The listener: listens on 127.0.0.1 and the first port of its range that no
// other socket listens on (connections of an earlier run that wait out their
// time do not count), accepts connections and runs a session for each. Ports
// other accounts listen on are passed over at once; a port this account's own
// program holds is waited for, so that one user never runs two listeners. Create and
// Start() on the main thread; Stop() (or the destructor) on the main thread
// ends it together with every session.
class WebSocketService
{
public:
    // The service listens on a port of the fixed range; tests give one of
    // their own (a range of one port, or more).
    explicit WebSocketService(ServiceHandlers handlers, std::uint16_t firstPort = service::kPort,
                              std::uint16_t portCount = service::kPortCount);
    ~WebSocketService();
    WebSocketService(const WebSocketService&) = delete;
    WebSocketService& operator=(const WebSocketService&) = delete;

    // Main thread, once: builds the TLS settings from the store's first entry
    // (the server certificate with its key) and starts the listener's thread.
    // Throws Error when the certificate cannot be used or the service has been
    // started already. Needs a QCoreApplication, in whose thread the status
    // and error handlers run.
    void Start(const CertificateStore& certificate);

    // Main thread: stops waiting for the port, stops listening, shuts every
    // session's connection and waits for the listener's and the sessions'
    // threads. Hand-offs still queued for the main thread are given up, so the
    // wait never needs the main thread.
    //
    // With a grace, the sessions first only stop reading: a session that is
    // handling a message sends its answers and ends; after the grace every
    // connection is shut down altogether. A session whose BinaryRequest or
    // TextRequest handler runs keeps its thread until the handler returns;
    // the wait for the threads ends after the patience.
    //
    // Returns true when every thread has ended; false when one still runs
    // after the patience (a handler that did not return), or when called from
    // inside a main-thread handler (for example from a modal dialog's event
    // loop): the session whose handler is running then ends as soon as that
    // handler returns. Safe to call more than once, and after the listener
    // ended by itself.
    bool Stop(std::chrono::milliseconds grace = std::chrono::milliseconds::zero(),
              std::chrono::milliseconds patience = std::chrono::milliseconds::max());

    // WaitingForPort until the listener listens (while other sockets listen
    // on the ports, it tries again every 100 ms), then Listening. Any thread.
    [[nodiscard]] ServiceStatus Status() const;
    // The port listened on once Listening; the range's first before. Any thread.
    [[nodiscard]] std::uint16_t Port() const;
    // True from Start() until the listener's thread has ended.
    [[nodiscard]] bool IsRunning() const;
    // The sessions whose threads have not ended yet.
    [[nodiscard]] std::size_t SessionCount() const;

private:
    // The started service: its threads and what they share with the main thread.
    class RunningService;

    ServiceHandlers m_handlers;
    std::uint16_t m_firstPort;
    std::uint16_t m_portCount;
    std::shared_ptr<RunningService> m_running;
};
}  // namespace pellora
