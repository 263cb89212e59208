#include "desktop/service/WebSocketService.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <list>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/Error.h"
#include "common/EventLog.h"
#include "common/StopSignal.h"
#include "desktop/service/ListenerAccount.h"
#include "desktop/service/MainThreadHandOff.h"
#include "desktop/service/PeerAccount.h"
#include "desktop/service/Session.h"
#include "desktop/service/TlsContext.h"

namespace pellora
{
namespace
{
constexpr std::string_view kListenAddress = "127.0.0.1";
constexpr std::string_view kBindFailedMessage = "Failed to bind socket to the port";
// Who the listener's log lines name.
constexpr std::string_view kListenerName = "listener";

// How long the listener waits after accept() failed for want of descriptors or
// memory: the pending connection stays queued, and sessions that end free what
// it needs.
constexpr std::chrono::milliseconds kAcceptRetryPause{100};

// How often the listener tries again while another socket listens on its
// port: it takes the port within this time once the other one lets it go.
constexpr std::chrono::milliseconds kPortRetryPause{100};

struct ListenAttempt
{
    FileDescriptor Socket;  // invalid when the attempt failed
    int Error = 0;          // errno of the step that failed
};

// Listening socket on 127.0.0.1 and the port. SO_REUSEADDR lets it bind beside
// the connections an earlier run left waiting out their time (TIME_WAIT,
// about a minute), which are no listener; Linux still refuses it while
// another socket listens on the address and port (that takes SO_REUSEPORT,
// never set here), so a second run of the program cannot share the port.
ListenAttempt OpenListeningSocket(std::uint16_t port)
{
    ListenAttempt attempt;
    FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.IsValid()) {
        attempt.Error = errno;
        return attempt;
    }
    const int reuse = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (::inet_pton(AF_INET, std::string(kListenAddress).c_str(), &address.sin_addr) != 1) {
        attempt.Error = EINVAL;
        return attempt;
    }
    if (::setsockopt(socket.Get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse)) != 0 ||
        ::bind(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(socket.Get(), SOMAXCONN) != 0) {
        // Read before the descriptor is closed, which may change errno.
        attempt.Error = errno;
        return attempt;
    }
    attempt.Socket = std::move(socket);
    return attempt;
}

// Failures of accept() that concern only the one connection being accepted.
bool IsTransientAcceptError(int error)
{
    switch (error) {
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
        return true;
    default:
        return false;
    }
}

// Failures of accept() that end when descriptors or memory are freed: the
// listener pauses and goes on.
bool IsResourceAcceptError(int error)
{
    switch (error) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
        return true;
    default:
        return false;
    }
}

// Other accounts on the machine reach 127.0.0.1 too; only the user's own
// programs (the browsers) may act as the sites the user allowed. Logs each
// refusal on standard error with the time, the account and why.
bool IsFromAllowedAccount(const std::optional<PeerSocket>& peer, const std::vector<uid_t>& allowed)
{
    if (peer && std::find(allowed.begin(), allowed.end(), peer->Account) != allowed.end()) {
        return true;
    }
    if (peer) {
        LogEvent("uid " + std::to_string(peer->Account), "closed a connection", "not the user's account");
    } else {
        LogEvent("uid unknown", "closed a connection", "its account could not be found");
    }
    return false;
}
}  // namespace

// The started service: the listener's thread, the sessions' threads and what
// they share with the main thread. The threads hold it by shared_ptr, so it
// outlives the service object should a session still be waiting for a handler
// when that object goes.
//
// Why stopping cannot hang: every place where one of the service's threads can
// wait is released by Stop() without any help from the main thread:
//   - the pause between tries for the ports other sockets listen on sleeps on
//     StopSignal, which Stop requests;
//   - accept() blocks on the listening socket, which Stop shuts down, and the
//     pause after accept() failed for want of descriptors sleeps on StopSignal;
//   - TLS, HTTP and WebSocket I/O block on the session's socket, which Stop
//     shuts down (through a second descriptor, so it never meets a reused one;
//     a connection that cannot get one is closed before its session starts);
//   - a hand-off to the main thread (the status and error reports) is refused
//     or given up by MainThreadHandOff::Shutdown(), unless it is already
//     running. A running hand-off can only be on the main thread's own stack
//     below Stop() (Stop was then called from a nested event loop inside a
//     handler), so the one thread waiting for it is left out of the wait;
//   - a handler that runs on a session's own thread (TextRequest,
//     BinaryRequest) is the program's to end; Stop waits for it no longer
//     than the patience it is given.
// m_sessionsLock is never held while waiting for anything but the condition
// below, and no handler runs while it is held.
class WebSocketService::RunningService : public std::enable_shared_from_this<RunningService>
{
public:
    RunningService(std::uint16_t firstPort, std::uint16_t portCount, std::shared_ptr<const SessionContext> context)
        : m_firstPort(firstPort), m_portCount(portCount), m_port(firstPort), m_context(std::move(context))
    {
    }

    [[nodiscard]] ServiceStatus Status() const { return m_status.load(); }
    [[nodiscard]] std::uint16_t Port() const { return m_port.load(); }

    void Start()
    {
        std::lock_guard lock(m_sessionsLock);
        m_listenerThread = std::thread([running = shared_from_this()] { running->Run(); });
        m_listenerRunning = true;
    }

    bool Stop(std::chrono::milliseconds grace, std::chrono::milliseconds patience)
    {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point start = Clock::now();
        m_stopRequest.Request();
        m_context->HandOff->Shutdown();
        {
            std::lock_guard lock(m_listenSocketLock);
            if (m_listenSocket.IsValid()) {
                // Wakes the thread blocked in accept().
                ::shutdown(m_listenSocket.Get(), SHUT_RDWR);
            }
        }
        bool allEnded = false;
        {
            std::unique_lock lock(m_sessionsLock);
            m_stopping = true;
            const std::size_t waitingForRunningHandler = m_context->HandOff->IsBusy() ? 1 : 0;
            const auto ended = [&] {
                return RunningThreadCount() <= waitingForRunningHandler;
            };
            if (grace > std::chrono::milliseconds::zero()) {
                for (const SessionEntry& entry : m_sessions) {
                    entry.Session->ShutdownReading();
                }
                m_threadEnded.wait_until(lock, start + grace, ended);
            }
            for (const SessionEntry& entry : m_sessions) {
                entry.Session->Shutdown();
            }
            if (patience == std::chrono::milliseconds::max()) {
                m_threadEnded.wait(lock, ended);
            } else {
                m_threadEnded.wait_until(lock, start + patience, ended);
            }
            allEnded = RunningThreadCount() == 0;
        }
        JoinEndedThreads();
        return allEnded;
    }

    // Main thread, when the service object goes: joins what has ended and lets
    // go of a thread still waiting for a running handler; it keeps this object
    // alive by itself and ends when the handler returns.
    void ReleaseThreads()
    {
        JoinEndedThreads();
        std::lock_guard lock(m_sessionsLock);
        for (SessionEntry& entry : m_sessions) {
            entry.Thread.detach();
        }
        if (m_listenerThread.joinable()) {
            m_listenerThread.detach();
        }
    }

    [[nodiscard]] bool IsRunning() const
    {
        std::shared_lock lock(m_sessionsLock);
        return m_listenerRunning;
    }

    [[nodiscard]] std::size_t SessionCount() const
    {
        std::shared_lock lock(m_sessionsLock);
        return m_sessions.size();
    }

    void SessionEnded(const Session* session)
    {
        {
            std::lock_guard lock(m_sessionsLock);
            for (auto entry = m_sessions.begin(); entry != m_sessions.end(); ++entry) {
                if (entry->Session.get() == session) {
                    m_endedThreads.push_back(std::move(entry->Thread));
                    m_sessions.erase(entry);
                    break;
                }
            }
        }
        m_threadEnded.notify_all();
    }

private:
    struct SessionEntry
    {
        std::shared_ptr<pellora::Session> Session;
        std::thread Thread;
    };

    void Run()
    {
        try {
            Listen();
        } catch (...) {
            // An error in the accept loop (a session that could not be made, or
            // a status handler that threw) ends the listener, as a failed
            // bind does.
        }
        {
            std::lock_guard lock(m_listenSocketLock);
            m_listenSocket.Reset();
        }
        {
            std::lock_guard lock(m_sessionsLock);
            m_listenerRunning = false;
        }
        m_threadEnded.notify_all();
    }

    void Listen()
    {
        ReportStatus(ServiceStatus::WaitingForPort);
        FileDescriptor socket = TakePort();
        if (!socket.IsValid()) {
            return;
        }
        int listening = -1;
        {
            std::lock_guard lock(m_listenSocketLock);
            // Stop() takes this lock after requesting the stop, so either it
            // sees the socket and shuts it down, or the check below sees the stop.
            m_listenSocket = std::move(socket);
            listening = m_listenSocket.Get();
        }
        if (m_stopRequest.IsRequested()) {
            return;
        }
        ReportStatus(ServiceStatus::Listening);

        // accept() sleeps until a connection comes or Stop() shuts the socket.
        bool accepting = true;  // false during a run of failures for want of resources
        while (!m_stopRequest.IsRequested()) {
            FileDescriptor connection(::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC));
            if (!connection.IsValid()) {
                const int error = errno;
                if (m_stopRequest.IsRequested()) {
                    return;
                }
                if (IsTransientAcceptError(error)) {
                    continue;
                }
                if (!IsResourceAcceptError(error)) {
                    return;
                }
                // One line per run of failures, not one per retry.
                if (std::exchange(accepting, false)) {
                    LogEvent(kListenerName, "cannot accept connections for now",
                             std::string(std::strerror(error)) + "; trying again until it can");
                }
                JoinEndedThreads();
                m_stopRequest.WaitFor(kAcceptRetryPause);
                continue;
            }
            accepting = true;
            JoinEndedThreads();
            ServeConnection(std::move(connection));
        }
    }

    // The listening socket on the first port of the range that is free,
    // passing over the ports other accounts' programs listen on (another user
    // of this machine runs Pellora too); while this account's own program or
    // an unknown one holds the first port not passed over, it waits for that
    // port. Invalid when Stop() came first or a port cannot be had for another
    // reason (then reported, and the listener ends).
    FileDescriptor TakePort()
    {
        bool waiting = false;
        while (!m_stopRequest.IsRequested()) {
            std::optional<std::uint16_t> heldByUs;
            for (std::uint16_t offset = 0; offset < m_portCount && !heldByUs; ++offset) {
                const auto port = static_cast<std::uint16_t>(m_firstPort + offset);
                ListenAttempt attempt = OpenListeningSocket(port);
                if (attempt.Socket.IsValid()) {
                    m_port = port;
                    return std::move(attempt.Socket);
                }
                // bind() finds another listener; listen() does when both sockets
                // were bound with SO_REUSEADDR before either listened.
                if (attempt.Error != EADDRINUSE) {
                    ReportError(std::string(kBindFailedMessage));
                    m_stopRequest.Request();
                    return {};
                }
                if (!IsAnotherAccountsListener(port)) {
                    heldByUs = port;
                }
            }
            // One line per wait, not one per try.
            if (!std::exchange(waiting, true)) {
                if (heldByUs) {
                    LogEvent(kListenerName, "waits for port " + std::to_string(*heldByUs),
                             "another program listens on it; trying again until it is free");
                } else {
                    LogEvent(kListenerName, "waits for a free port",
                             "other accounts' programs listen on every port from " + std::to_string(m_firstPort) +
                                 "; trying again until one is free");
                }
            }
            m_stopRequest.WaitFor(kPortRetryPause);
        }
        return {};
    }

    [[nodiscard]] bool IsAnotherAccountsListener(std::uint16_t port) const
    {
        const std::optional<uid_t> owner = FindListenerAccount(port);
        const std::vector<uid_t>& ours = m_context->Handlers.AllowedAccounts;
        return owner && std::find(ours.begin(), ours.end(), *owner) == ours.end();
    }

    void ServeConnection(FileDescriptor connection)
    {
        if (SessionCount() >= m_context->Handlers.Limits.MaxSessions) {
            LogEvent(kListenerName, "closed a connection",
                     std::to_string(m_context->Handlers.Limits.MaxSessions) + " sessions are open");
            return;
        }
        // Made before anything else needs a descriptor, so that a connection
        // that cannot get one is closed at once rather than served unstoppable.
        FileDescriptor stopHandle(::fcntl(connection.Get(), F_DUPFD_CLOEXEC, 0));
        if (!stopHandle.IsValid()) {
            LogEvent(kListenerName, "closed a connection",
                     std::string("no descriptor to stop its session with: ") + std::strerror(errno));
            return;
        }
        // One question to the kernel per connection: the account decides
        // whether it is served, and the session may look for the socket's holder.
        const std::optional<PeerSocket> peer = FindPeerSocket(connection.Get());
        if (!IsFromAllowedAccount(peer, m_context->Handlers.AllowedAccounts)) {
            return;
        }
        const int noDelay = 1;
        // Replies are single small writes; don't hold them back for an ACK.
        ::setsockopt(connection.Get(), IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof(noDelay));
        StartSession(std::move(connection), std::move(stopHandle), *peer);
    }

    void StartSession(FileDescriptor connection, FileDescriptor stopHandle, const PeerSocket& peer)
    {
        std::lock_guard lock(m_sessionsLock);
        if (m_stopping) {
            return;
        }
        auto session = std::make_shared<Session>(m_context, std::move(connection), std::move(stopHandle), peer);
        // The thread cannot remove its entry before this lock is released, so
        // the entry is always in the list first.
        std::thread thread;
        try {
            thread = std::thread([running = shared_from_this(), session] {
                session->Serve();
                running->SessionEnded(session.get());
            });
        } catch (const std::system_error& error) {
            // Out of threads: this connection is closed, the listener goes on.
            LogEvent(kListenerName, "closed a connection", std::string("no thread for its session: ") + error.what());
            return;
        }
        m_sessions.push_back({std::move(session), std::move(thread)});
    }

    void ReportStatus(ServiceStatus status)
    {
        m_status = status;
        if (const auto& handler = m_context->Handlers.Status) {
            m_context->HandOff->Run([&handler, status] { handler(status); });
        }
    }

    void ReportError(const std::string& text)
    {
        if (const auto& handler = m_context->Handlers.Error) {
            m_context->HandOff->Run([&handler, &text] { handler(text); });
        }
    }

    // Threads of sessions that have ended; joining them takes no time.
    void JoinEndedThreads()
    {
        std::vector<std::thread> ended;
        {
            std::lock_guard lock(m_sessionsLock);
            ended.swap(m_endedThreads);
            if (!m_listenerRunning && m_listenerThread.joinable()) {
                if (m_listenerThread.get_id() != std::this_thread::get_id()) {
                    ended.push_back(std::move(m_listenerThread));
                }
            }
        }
        for (std::thread& thread : ended) {
            if (thread.joinable()) {
                thread.join();
            }
        }
    }

    // Threads that have not ended: the sessions and the listener's own.
    [[nodiscard]] std::size_t RunningThreadCount() const { return m_sessions.size() + (m_listenerRunning ? 1 : 0); }

    const std::uint16_t m_firstPort;
    const std::uint16_t m_portCount;
    // The port listened on, once there is one; the first port until then.
    std::atomic<std::uint16_t> m_port;
    // The handlers, TLS settings and hand-off, shared with every session.
    const std::shared_ptr<const SessionContext> m_context;
    std::atomic<ServiceStatus> m_status{ServiceStatus::WaitingForPort};
    StopSignal m_stopRequest;

    // Guards m_sessions, m_endedThreads, m_stopping, m_listenerThread and m_listenerRunning.
    mutable std::shared_mutex m_sessionsLock;
    std::condition_variable_any m_threadEnded;
    std::list<SessionEntry> m_sessions;
    std::vector<std::thread> m_endedThreads;
    bool m_stopping = false;
    std::thread m_listenerThread;
    bool m_listenerRunning = false;

    std::mutex m_listenSocketLock;
    FileDescriptor m_listenSocket;
};

WebSocketService::WebSocketService(ServiceHandlers handlers, std::uint16_t firstPort, std::uint16_t portCount)
    : m_handlers(std::move(handlers)), m_firstPort(firstPort), m_portCount(std::max<std::uint16_t>(portCount, 1))
{
}

WebSocketService::~WebSocketService()
{
    if (m_running) {
        Stop();
        m_running->ReleaseThreads();
    }
}

void WebSocketService::Start(const CertificateStore& certificate)
{
    if (m_running) {
        throw Error("The WebSocket service has been started already");
    }
    auto context = std::make_shared<SessionContext>();
    context->Handlers = m_handlers;
    if (context->Handlers.AllowedAccounts.empty()) {
        context->Handlers.AllowedAccounts = OwnerAccounts();
    }
    context->TlsContext = CreateServerTlsContext(certificate);
    context->HandOff = MainThreadHandOff::Create();
    context->MessageMemory = std::make_shared<MessageMemoryBudget>(context->Handlers.Limits.MessageMemoryBytes);
    context->SiteSessions = std::make_shared<SiteSessionCount>(context->Handlers.Limits.MaxSessionsPerSite);
    auto running = std::make_shared<RunningService>(m_firstPort, m_portCount, std::move(context));
    running->Start();
    m_running = std::move(running);
}

bool WebSocketService::Stop(std::chrono::milliseconds grace, std::chrono::milliseconds patience)
{
    return m_running ? m_running->Stop(grace, patience) : true;
}

std::uint16_t WebSocketService::Port() const
{
    return m_running ? m_running->Port() : m_firstPort;
}

ServiceStatus WebSocketService::Status() const
{
    return m_running ? m_running->Status() : ServiceStatus::WaitingForPort;
}

bool WebSocketService::IsRunning() const
{
    return m_running && m_running->IsRunning();
}

std::size_t WebSocketService::SessionCount() const
{
    return m_running ? m_running->SessionCount() : 0;
}
}  // namespace pellora
