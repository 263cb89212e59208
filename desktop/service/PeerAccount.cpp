/*
 * Finds who owns the client's end of a local TCP connection by reading both addresses from the
 * accepted socket and looking for the socket that has them the other way round. FindPeerSocket
 * reads the addresses once, asks the kernel over netlink, and scans /proc/net/tcp when that gives
 * nothing. A lookup step that fails returns an empty optional. OwnerAccounts separately builds the
 * list of uids that such an owner can be compared with. The functions share no state; each call
 * uses its own descriptors and buffers.
 */
#include "desktop/service/PeerAccount.h"

#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pwd.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "common/FileDescriptor.h"
#include "common/UserAccount.h"

namespace pellora
{
namespace
{
// Both ends of the connection, each as its own end sees it.
struct Endpoints
{
    sockaddr_in Ours{};
    sockaddr_in Peer{};
};

// Gives up unless both ends are AF_INET, because both lookups below handle IPv4 addresses only.
std::optional<Endpoints> ReadEndpoints(int socket)
{
    Endpoints endpoints;
    socklen_t ourLength = sizeof(endpoints.Ours);
    socklen_t peerLength = sizeof(endpoints.Peer);
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&endpoints.Ours), &ourLength) != 0 ||
        ::getpeername(socket, reinterpret_cast<sockaddr*>(&endpoints.Peer), &peerLength) != 0 ||
        endpoints.Ours.sin_family != AF_INET || endpoints.Peer.sin_family != AF_INET) {
        return std::nullopt;
    }
    return endpoints;
}

// Asks the kernel for the one socket whose source is the client's address and
// port and whose destination is ours: the client's end, with its owner.
std::optional<PeerSocket> AskSockDiag(const Endpoints& endpoints)
{
    FileDescriptor netlink(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!netlink.IsValid()) {
        return std::nullopt;
    }
    struct
    {
        nlmsghdr Header;
        inet_diag_req_v2 Request;
    } message{};
    message.Header.nlmsg_len = sizeof(message);
    message.Header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.Header.nlmsg_flags = NLM_F_REQUEST;
    message.Request.sdiag_family = AF_INET;
    message.Request.sdiag_protocol = IPPROTO_TCP;
    message.Request.idiag_states = ~0U;
    // Source and destination are swapped on purpose: for a client on port 51000 connected to our
    // 20443, the source port is 51000 and the destination 20443. Asking the other way round would
    // find our own socket and its owner. Ports and addresses stay in network byte order, which the
    // request uses too.
    message.Request.id.idiag_sport = endpoints.Peer.sin_port;
    message.Request.id.idiag_dport = endpoints.Ours.sin_port;
    std::memcpy(message.Request.id.idiag_src, &endpoints.Peer.sin_addr, sizeof(endpoints.Peer.sin_addr));
    std::memcpy(message.Request.id.idiag_dst, &endpoints.Ours.sin_addr, sizeof(endpoints.Ours.sin_addr));
    // No cookie is known for this socket, so the kernel is told to match by addresses and ports
    // alone.
    message.Request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.Request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(netlink.Get(), &message, sizeof(message), 0, reinterpret_cast<const sockaddr*>(&kernel),
                 sizeof(kernel)) != static_cast<ssize_t>(sizeof(message))) {
        return std::nullopt;
    }
    // One exact lookup answers with one message: the socket or an error.
    alignas(nlmsghdr) std::array<char, 8192> reply{};
    ssize_t length = 0;
    do {
        length = ::recv(netlink.Get(), reply.data(), reply.size(), 0);
    } while (length < 0 && errno == EINTR);
    if (length <= 0) {
        return std::nullopt;
    }
    const auto* header = reinterpret_cast<const nlmsghdr*>(reply.data());
    // An error answer has the type NLMSG_ERROR and ends here. The length checks must come before
    // the payload is read as inet_diag_msg.
    if (!NLMSG_OK(header, static_cast<unsigned int>(length)) || header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
        header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        return std::nullopt;
    }
    const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
    return PeerSocket{static_cast<uid_t>(found->idiag_uid), static_cast<ino_t>(found->idiag_inode)};
}

// The same answer from the whole table, for kernels without the socket query.
// IPv4 addresses are printed in host byte order, ports in hex.
std::optional<PeerSocket> ReadProcNetTcp(const Endpoints& endpoints)
{
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the column names
    const unsigned int clientAddress = endpoints.Peer.sin_addr.s_addr;
    const unsigned int clientPort = ntohs(endpoints.Peer.sin_port);
    const unsigned int ourAddress = endpoints.Ours.sin_addr.s_addr;
    const unsigned int ourPort = ntohs(endpoints.Ours.sin_port);
    while (std::getline(table, line)) {
        unsigned int localAddress = 0;
        unsigned int localPort = 0;
        unsigned int remoteAddress = 0;
        unsigned int remotePort = 0;
        unsigned int uid = 0;
        unsigned long inode = 0;
        // Fields marked with * are skipped and not counted, so a complete line yields 6. The
        // line's local end must be the client's, as each line shows a connection from its own
        // socket's side.
        if (std::sscanf(line.c_str(), " %*u: %x:%x %x:%x %*x %*x:%*x %*x:%*x %*x %u %*d %lu", &localAddress, &localPort,
                        &remoteAddress, &remotePort, &uid, &inode) == 6 &&
            localAddress == clientAddress && localPort == clientPort && remoteAddress == ourAddress &&
            remotePort == ourPort) {
            return PeerSocket{static_cast<uid_t>(uid), static_cast<ino_t>(inode)};
        }
    }
    return std::nullopt;
}

std::optional<uid_t> UidOfUser(const std::string& name)
{
    passwd entry{};
    passwd* found = nullptr;
    std::array<char, 16384> buffer{};
    // An unknown name is no error to getpwnam_r: it returns 0 and leaves found null, so both are
    // checked.
    if (name.empty() || ::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr) {
        return std::nullopt;
    }
    return found->pw_uid;
}
}  // namespace

std::optional<PeerSocket> FindPeerSocket(int socket)
{
    const std::optional<Endpoints> endpoints = ReadEndpoints(socket);
    if (!endpoints) {
        return std::nullopt;
    }
    if (std::optional<PeerSocket> found = AskSockDiag(*endpoints)) {
        return found;
    }
    // Reached after any failure of the netlink query, including an answer that no such socket
    // exists.
    return ReadProcNetTcp(*endpoints);
}

std::vector<uid_t> OwnerAccounts()
{
    // The real uid is always first, and the user behind sudo is added only when different: root
    // started by uid 1000 gives {0, 1000}. If that user cannot be resolved, the list keeps just
    // the real uid.
    std::vector<uid_t> owners{::getuid()};
    if (IsRunningElevated()) {
        if (const std::optional<uid_t> realUser = UidOfUser(GetRealUserName()); realUser && *realUser != owners[0]) {
            owners.push_back(*realUser);
        }
    }
    return owners;
}
}  // namespace pellora
