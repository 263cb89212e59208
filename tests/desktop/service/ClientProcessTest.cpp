#include "desktop/service/ClientProcess.h"

#include <arpa/inet.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "common/FileDescriptor.h"
#include "desktop/service/PeerAccount.h"

// The program at the other end of a loopback connection, found through the
// kernel's socket table and /proc.
namespace pellora
{
namespace
{
// A loopback connection made by this process: both ends.
struct LoopbackConnection
{
    FileDescriptor Client;
    FileDescriptor Accepted;
};

LoopbackConnection Connect()
{
    const FileDescriptor listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    LoopbackConnection connection;
    if (::bind(listener.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener.Get(), 1) != 0 ||
        ::getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return connection;
    }
    connection.Client = FileDescriptor(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (::connect(connection.Client.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
        connection.Accepted = FileDescriptor(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    }
    return connection;
}

// The process holding the client's end of the accepted connection, as a session finds it.
std::optional<ClientProcess> ClientOf(int accepted)
{
    const std::optional<PeerSocket> peer = FindPeerSocket(accepted);
    return peer ? FindSocketHolder(peer->Account, peer->Inode) : std::nullopt;
}

TEST(ClientProcessTest, FindsThisProcessAsTheClientOfALoopbackConnection)
{
    LoopbackConnection connection = Connect();
    ASSERT_TRUE(connection.Accepted.IsValid());

    const std::optional<ClientProcess> found = ClientOf(connection.Accepted.Get());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->Pid, ::getpid());
    EXPECT_EQ(found->Command, "tests_service");
    EXPECT_EQ(found->Executable, std::filesystem::read_symlink("/proc/self/exe").string());
    EXPECT_EQ(found->FlatpakApp, "");

    // Another account's processes are not looked into, so the socket is not
    // found there even though this process holds it.
    const std::optional<PeerSocket> peer = FindPeerSocket(connection.Accepted.Get());
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->Account, ::getuid());
    EXPECT_EQ(FindSocketHolder(peer->Account + 1, peer->Inode), std::nullopt);

    // Once the client has closed its end no process holds it: which is why a
    // session looks before the handshake, not after a refusal.
    connection.Client.Reset();
    EXPECT_EQ(ClientOf(connection.Accepted.Get()), std::nullopt);
}

TEST(ClientProcessTest, ReadsTheApplicationIdOfAFlatpakSandbox)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"[Application]\nname=org.mozilla.firefox\nruntime=runtime/org.freedesktop.Platform/x86_64/23.08\n",
         "org.mozilla.firefox"},
        {"[Instance]\nname=other\n\n[Application]\nruntime=x\nname = com.brave.Browser \n", "com.brave.Browser"},
        {"[Instance]\nname=org.mozilla.firefox\n", ""},
        {"[Application]\nnames=org.mozilla.firefox\n", ""},
        {"", ""},
    };
    for (const auto& [info, expected] : cases) {
        EXPECT_EQ(FlatpakAppId(info), expected) << info;
    }
}
}  // namespace
}  // namespace pellora
