#include "desktop/app/SingleInstance.h"

#include <QtGlobal>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "common/Error.h"
#include "common/TextFormat.h"
#include "common/UserAccount.h"

namespace pellora
{
namespace
{
constexpr const char* kLockFileName = "pellora.lock";
constexpr const char* kSocketFileName = "pellora.socket";
// What the running program answers a later start: it has heard it.
constexpr char kAnswer = '1';
// Between two tries to reach a program that holds the lock but does not
// listen yet (it is starting).
constexpr std::chrono::milliseconds kConnectRetryPause{50};

// A socket path too long for sockaddr_un (a deep home) leaves the address
// empty: the lock still keeps one program per user, and a later start cannot
// reach the running one.
bool MakeAddress(const std::filesystem::path& path, sockaddr_un& address)
{
    address = {};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof(address.sun_path)) {
        return false;
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

// Waits for the descriptor to be readable, at most until the deadline.
bool WaitReadable(int descriptor, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd entry{descriptor, POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready > 0) {
            return true;
        }
        if (ready < 0 && errno != EINTR) {
            return false;
        }
    }
}
}  // namespace

std::filesystem::path SingleInstance::DefaultDirectory()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) {
        return std::filesystem::path(runtime.toStdString());
    }
    return GetSettingsDirectory();
}

SingleInstance::SingleInstance(std::filesystem::path directory)
    : m_lockPath(directory / kLockFileName), m_socketPath(directory / kSocketFileName)
{
}

SingleInstance::~SingleInstance()
{
    if (m_listener.IsValid()) {
        // The next start finds no socket of a program that has gone.
        ::unlink(m_socketPath.c_str());
    }
}

bool SingleInstance::Claim()
{
    FileDescriptor lock(::open(m_lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR));
    if (!lock.IsValid()) {
        throw Error(
            FormatText("Pellora cannot open its lock file %1: %2", {m_lockPath.string(), std::strerror(errno)}));
    }
    if (::flock(lock.Get(), LOCK_EX | LOCK_NB) != 0) {
        return false;
    }
    m_lock = std::move(lock);
    sockaddr_un address{};
    if (!MakeAddress(m_socketPath, address)) {
        return true;
    }
    // Left by a program that ended without cleaning up: the lock says none runs.
    ::unlink(m_socketPath.c_str());
    FileDescriptor listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener.IsValid() ||
        ::bind(listener.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        return true;
    }
    // The folder is the user's own already; the socket is too, whatever the umask.
    ::chmod(m_socketPath.c_str(), S_IRUSR | S_IWUSR);
    if (::listen(listener.Get(), SOMAXCONN) != 0) {
        ::unlink(m_socketPath.c_str());
        return true;
    }
    m_listener = std::move(listener);
    return true;
}

bool SingleInstance::AskToOpenWindow(std::chrono::milliseconds deadline) const
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    sockaddr_un address{};
    if (!MakeAddress(m_socketPath, address)) {
        return false;
    }
    while (std::chrono::steady_clock::now() < end) {
        FileDescriptor connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!connection.IsValid()) {
            return false;
        }
        if (::connect(connection.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
            char answer = 0;
            return WaitReadable(connection.Get(), end) && ::read(connection.Get(), &answer, 1) == 1 &&
                   answer == kAnswer;
        }
        if (errno != ENOENT && errno != ECONNREFUSED && errno != EINTR) {
            return false;
        }
        std::this_thread::sleep_for(kConnectRetryPause);
    }
    return false;
}

void SingleInstance::OnOpenRequest(std::function<void()> open)
{
    m_open = std::move(open);
    if (!m_listener.IsValid() || m_notifier) {
        return;
    }
    m_notifier = std::make_unique<QSocketNotifier>(m_listener.Get(), QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { AnswerRequest(); });
}

void SingleInstance::AnswerRequest()
{
    // Non-blocking: a request that went away before it was taken costs nothing.
    const FileDescriptor connection(::accept4(m_listener.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!connection.IsValid()) {
        return;
    }
    ucred peer{};
    socklen_t length = sizeof(peer);
    if (::getsockopt(connection.Get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::getuid()) {
        return;
    }
    // One byte into an empty socket buffer never blocks.
    const ssize_t written = ::write(connection.Get(), &kAnswer, 1);
    (void)written;
    if (m_open) {
        m_open();
    }
}
}  // namespace pellora
