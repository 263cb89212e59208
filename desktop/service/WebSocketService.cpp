#include "desktop/service/WebSocketService.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <list>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <shared_mutex>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "common/Error.h"
#include "common/StopSignal.h"
#include "common/TextHelpers.h"
#include "desktop/service/MainThreadHandOff.h"
#include "desktop/service/ServiceConstants.h"
#include "desktop/service/TlsContext.h"

namespace pellora
{
namespace
{
// Thrown on a session's thread when the service stops while the session waits
// for the main thread; it ends the session like a closed connection.
struct ServiceStopping
{
};

constexpr std::string_view kListenAddress = "127.0.0.1";
constexpr std::string_view kBindFailedMessage = "Failed to bind socket to the port";

// Line handed to the error handler when TLS fails; code, fatal flag and remote
// flag follow in this order.
constexpr std::string_view kTlsErrorFormat = "[ERROR] SSL Error. Code: %d, IsFatal: %s, Remote: %s";

// Listening socket on 127.0.0.1 and the port; invalid when socket, bind or
// listen failed.
FileDescriptor OpenListeningSocket(std::uint16_t port)
{
    FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.IsValid()) {
        return {};
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (::inet_pton(AF_INET, std::string(kListenAddress).c_str(), &address.sin_addr) != 1 ||
        ::bind(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(socket.Get(), SOMAXCONN) != 0) {
        return {};
    }
    return socket;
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
}  // namespace

namespace detail
{
// What the listener's thread, its sessions and the main thread share. The
// threads hold it by shared_ptr, so it outlives the listener object should a
// session still be waiting for a handler when that object goes.
//
// Why stopping cannot hang: every place where one of the service's threads can
// wait is released by Stop() without any help from the main thread:
//   - the port wait sleeps on StopSignal, which Stop requests;
//   - accept() blocks on the listening socket, which Stop shuts down;
//   - TLS, HTTP and WebSocket I/O block on the session's socket, which Stop
//     shuts down (through a second descriptor, so it never meets a reused one);
//   - a hand-off to the main thread is refused or given up by
//     MainThreadHandOff::Shutdown(), unless it is already running. A running
//     hand-off can only be on the main thread's own stack below Stop() (Stop
//     was then called from a nested event loop inside a handler), so the one
//     thread waiting for it is left out of the wait.
// SessionsLock is never held while waiting for anything but the condition
// below, and no handler runs while it is held.
class ListenerCore : public std::enable_shared_from_this<ListenerCore>
{
public:
    // Fixed at start.
    std::uint16_t Port = service::kPort;
    std::string NetstatPath;
    ErrorHandler OnError;
    RequestHandler OnRequest;
    BinaryMessageHandler OnBinaryMessage;
    TextMessageHandler OnTextMessage;
    StatusHandler OnStatus;
    SitePermissionLookup PermissionLookup;
    openssl::SslCtxPtr TlsContext;
    std::shared_ptr<MainThreadHandOff> HandOff = MainThreadHandOff::Create();

    std::atomic<std::uint8_t> Status{service::kStatusWaitingForPort};
    StopSignal StopRequest;

    void Begin()
    {
        std::lock_guard lock(SessionsLock);
        ListenerThread = std::thread([core = shared_from_this()] { core->Execute(); });
        ListenerRunning = true;
    }

    bool Stop()
    {
        StopRequest.Request();
        HandOff->Shutdown();
        {
            std::lock_guard lock(ListenSocketLock);
            if (ListenSocket.IsValid()) {
                // Wakes the thread blocked in accept().
                ::shutdown(ListenSocket.Get(), SHUT_RDWR);
            }
        }
        bool allEnded = false;
        {
            std::unique_lock lock(SessionsLock);
            Stopping = true;
            for (const SessionEntry& entry : Sessions) {
                entry.Session->Terminate();
            }
            const std::size_t waitingForRunningHandler = HandOff->IsBusy() ? 1 : 0;
            ThreadEnded.wait(lock, [&] { return RunningThreadCount() <= waitingForRunningHandler; });
            allEnded = RunningThreadCount() == 0;
        }
        JoinEndedThreads();
        return allEnded;
    }

    // Main thread, when the listener object goes: joins what has ended and lets
    // go of a thread still waiting for a running handler; it keeps this object
    // alive by itself and ends when the handler returns.
    void ReleaseThreads()
    {
        JoinEndedThreads();
        std::lock_guard lock(SessionsLock);
        for (SessionEntry& entry : Sessions) {
            entry.Thread.detach();
        }
        if (ListenerThread.joinable()) {
            ListenerThread.detach();
        }
    }

    [[nodiscard]] bool IsRunning() const
    {
        std::shared_lock lock(SessionsLock);
        return ListenerRunning;
    }

    [[nodiscard]] std::size_t SessionCount() const
    {
        std::shared_lock lock(SessionsLock);
        return Sessions.size();
    }

    // Runs a handler call on the main thread; false when it was given up.
    bool RunOnMainThread(const std::function<void()>& work) { return HandOff->Run(work); }

    void SessionEnded(const THTTPSServerThread* session)
    {
        {
            std::lock_guard lock(SessionsLock);
            for (auto entry = Sessions.begin(); entry != Sessions.end(); ++entry) {
                if (entry->Session.get() == session) {
                    EndedThreads.push_back(std::move(entry->Thread));
                    Sessions.erase(entry);
                    break;
                }
            }
        }
        ThreadEnded.notify_all();
    }

private:
    struct SessionEntry
    {
        std::shared_ptr<THTTPSServerThread> Session;
        std::thread Thread;
    };

    void Execute()
    {
        try {
            Listen();
        } catch (...) {
            // An error in the accept loop (a session that could not be made, or
            // a status handler that threw) ends the listener, as a failed
            // bind does.
        }
        {
            std::lock_guard lock(ListenSocketLock);
            ListenSocket.Reset();
        }
        {
            std::lock_guard lock(SessionsLock);
            ListenerRunning = false;
        }
        ThreadEnded.notify_all();
    }

    void Listen()
    {
        ReportStatus(service::kStatusWaitingForPort);
        WaitForFreePort(Port, StopRequest, NetstatPath);
        if (StopRequest.IsRequested()) {
            return;
        }

        FileDescriptor socket = OpenListeningSocket(Port);
        if (!socket.IsValid()) {
            ReportError(std::string(kBindFailedMessage));
            StopRequest.Request();
            return;
        }
        int listening = -1;
        {
            std::lock_guard lock(ListenSocketLock);
            // Stop() takes this lock after requesting the stop, so either it
            // sees the socket and shuts it down, or the check below sees the stop.
            ListenSocket = std::move(socket);
            listening = ListenSocket.Get();
        }
        if (StopRequest.IsRequested()) {
            return;
        }
        ReportStatus(service::kStatusListening);

        // accept() sleeps until a connection comes or Stop() shuts the socket.
        while (!StopRequest.IsRequested()) {
            FileDescriptor connection(::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC));
            if (!connection.IsValid()) {
                if (StopRequest.IsRequested() || !IsTransientAcceptError(errno)) {
                    return;
                }
                continue;
            }
            const int noDelay = 1;
            // Replies are single small writes; don't hold them back for an ACK.
            ::setsockopt(connection.Get(), IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof(noDelay));
            StartSession(std::move(connection));
            JoinEndedThreads();
        }
    }

    void StartSession(FileDescriptor connection)
    {
        std::lock_guard lock(SessionsLock);
        if (Stopping) {
            return;
        }
        auto session = std::make_shared<THTTPSServerThread>(shared_from_this(), std::move(connection));
        session->OnError = OnError;
        session->OnRequest = OnRequest;
        session->OnBinaryMessage = OnBinaryMessage;
        session->OnTextMessage = OnTextMessage;
        // The thread cannot remove its entry before this lock is released, so
        // the entry is always in the list first.
        std::thread thread([core = shared_from_this(), session] {
            session->Execute();
            core->SessionEnded(session.get());
        });
        Sessions.push_back({std::move(session), std::move(thread)});
    }

    void ReportStatus(std::uint8_t status)
    {
        Status = status;
        if (OnStatus) {
            RunOnMainThread([this, status] { OnStatus(status); });
        }
    }

    void ReportError(const std::string& text)
    {
        if (OnError) {
            RunOnMainThread([this, &text] { OnError(text); });
        }
    }

    // Threads of sessions that have ended; joining them takes no time.
    void JoinEndedThreads()
    {
        std::vector<std::thread> ended;
        {
            std::lock_guard lock(SessionsLock);
            ended.swap(EndedThreads);
            if (!ListenerRunning && ListenerThread.joinable()) {
                if (ListenerThread.get_id() != std::this_thread::get_id()) {
                    ended.push_back(std::move(ListenerThread));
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
    [[nodiscard]] std::size_t RunningThreadCount() const { return Sessions.size() + (ListenerRunning ? 1 : 0); }

    // Guards Sessions, EndedThreads, Stopping, ListenerThread and ListenerRunning.
    mutable std::shared_mutex SessionsLock;
    std::condition_variable_any ThreadEnded;
    std::list<SessionEntry> Sessions;
    std::vector<std::thread> EndedThreads;
    bool Stopping = false;
    std::thread ListenerThread;
    bool ListenerRunning = false;

    std::mutex ListenSocketLock;
    FileDescriptor ListenSocket;
};
}  // namespace detail

// ---------------------------------------------------------------------------
// Listener

THTTPSServerListeningThread::THTTPSServerListeningThread(std::uint16_t port) : m_port(port)
{
}

THTTPSServerListeningThread::~THTTPSServerListeningThread()
{
    if (m_core) {
        Stop();
        m_core->ReleaseThreads();
    }
}

void THTTPSServerListeningThread::Start()
{
    if (m_core) {
        throw Error("The WebSocket service has been started already");
    }
    if (!SSLMode || AuthBasic || AuthDigest) {
        throw Error("The WebSocket service offers only TLS without HTTP authentication");
    }
    auto core = std::make_shared<detail::ListenerCore>();
    core->Port = m_port;
    core->NetstatPath = NetstatPath;
    core->OnError = OnError;
    core->OnRequest = OnRequest;
    core->OnBinaryMessage = OnBinaryMessage;
    core->OnTextMessage = OnTextMessage;
    core->OnStatus = OnStatus;
    core->PermissionLookup = PermissionLookup;
    core->TlsContext = CreateServerTlsContext(CertStorage);
    core->Begin();
    m_core = std::move(core);
}

bool THTTPSServerListeningThread::Stop()
{
    return m_core ? m_core->Stop() : true;
}

std::uint8_t THTTPSServerListeningThread::Status() const
{
    return m_core ? m_core->Status.load() : service::kStatusWaitingForPort;
}

bool THTTPSServerListeningThread::IsRunning() const
{
    return m_core && m_core->IsRunning();
}

std::size_t THTTPSServerListeningThread::SessionCount() const
{
    return m_core ? m_core->SessionCount() : 0;
}

// ---------------------------------------------------------------------------
// Session

THTTPSServerThread::THTTPSServerThread(std::shared_ptr<detail::ListenerCore> listener, FileDescriptor socket)
    : m_listener(std::move(listener)), m_socket(std::move(socket)),
      m_terminateHandle(::fcntl(m_socket.Get(), F_DUPFD_CLOEXEC, 0))
{
}

void THTTPSServerThread::Execute()
{
    try {
        ServeWebSocketConnection(std::move(m_socket), m_listener->TlsContext.get(), *this);
    } catch (...) {
        // A handler's error, or the service stopping, ends the session; the
        // connection is closed either way.
    }
}

void THTTPSServerThread::Terminate() noexcept
{
    if (m_terminateHandle.IsValid()) {
        ::shutdown(m_terminateHandle.Get(), SHUT_RDWR);
    }
}

void THTTPSServerThread::HandOff(const std::function<void()>& work)
{
    if (!m_listener->RunOnMainThread(work)) {
        throw ServiceStopping{};
    }
}

RequestVerdict THTTPSServerThread::RequestHeadReceived(const HttpRequestHead& head)
{
    m_origin = FindOrigin(head.HeaderLines);
    m_allowed = true;
    if (m_origin.empty()) {
        return RequestVerdict::Close;
    }
    if (m_listener->PermissionLookup && m_listener->PermissionLookup(m_origin) == SitePermission::Blocked) {
        m_allowed = false;
    }
    if (OnRequest) {
        HandOff([this, &head] { OnRequest(head); });
    }
    return m_allowed ? RequestVerdict::Serve : RequestVerdict::Refuse;
}

std::optional<std::string> THTTPSServerThread::TextMessageReceived(std::string_view text)
{
    if (text.empty() || !OnTextMessage) {
        return std::nullopt;
    }
    // The reply is written by this thread as soon as the handler has returned,
    // before anything else is read: the main thread never writes to a socket,
    // so a peer that stops reading cannot freeze the program.
    std::string reply;
    HandOff([this, text, &reply] { reply = OnTextMessage(text, m_origin); });
    return reply;
}

void THTTPSServerThread::BinaryMessageReceived(std::string_view bytes)
{
    if (bytes.empty() || !OnBinaryMessage) {
        return;
    }
    HandOff([this, bytes] { OnBinaryMessage(bytes, m_origin); });
}

void THTTPSServerThread::TlsFailed(int code, bool fatal, bool remote)
{
    if (!OnError) {
        return;
    }
    const std::string fatalText = BoolToText(fatal);
    const std::string remoteText = BoolToText(remote);
    const int length = std::snprintf(nullptr, 0, kTlsErrorFormat.data(), code, fatalText.c_str(), remoteText.c_str());
    std::string text(static_cast<std::size_t>(length), '\0');
    std::snprintf(text.data(), text.size() + 1, kTlsErrorFormat.data(), code, fatalText.c_str(), remoteText.c_str());
    // Reporting is best effort: a stopping service gives the line up.
    m_listener->RunOnMainThread([this, &text] { OnError(text); });
}
}  // namespace pellora
