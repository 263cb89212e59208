#include "desktop/service/PeerAccount.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <ostream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "common/ChildProcess.h"
#include "common/FileDescriptor.h"
#include "tests/desktop/service/ServiceTestFixture.h"
#include "tests/support/ScopedEnvironment.h"

// Only the user's own account is served: the owner of the client's end of each
// connection is found right after accept, and any other account's connection
// is closed before TLS.
namespace pellora
{
namespace
{
constexpr uid_t kRoot = 0;
constexpr uid_t kNobody = 65534;

// Connects and tries a TLS handshake; prints "served", "closed" when the
// connection ended before the server sent a byte of TLS (an end of stream or a
// reset, never a TLS alert), or else the name of the error.
constexpr const char* kTlsClient = R"(
import socket, ssl, sys
context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE
connection = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=20)
try:
    context.wrap_socket(connection, server_hostname="localhost")
    print("served")
except (ssl.SSLZeroReturnError, ssl.SSLEOFError, ConnectionResetError):
    print("closed")
except (ssl.SSLError, OSError) as error:
    print(type(error).__name__)
)";

// What the TLS client printed, started as `account` through setpriv (or as
// this process when it is root).
std::string RunTlsClient(uid_t account, std::uint16_t port)
{
    std::vector<std::string> arguments;
    std::string program = "/usr/bin/python3";
    if (account != kRoot) {
        program = "/usr/bin/setpriv";
        const std::string id = std::to_string(account);
        arguments = {"--reuid=" + id, "--regid=" + id, "--clear-groups", "/usr/bin/python3"};
    }
    arguments.insert(arguments.end(), {"-c", kTlsClient, std::to_string(port)});
    const CommandResult result = RunCommand(program, arguments);
    EXPECT_TRUE(result.Success) << result.ErrorOutput;
    std::string output = result.Output;
    while (!output.empty() && output.back() == '\n') {
        output.pop_back();
    }
    return output;
}

TEST(PeerAccountTest, FindsTheAccountOfTheClientsEnd)
{
    FileDescriptor listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(::bind(listener.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listener.Get(), 1), 0);
    ASSERT_EQ(::getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    FileDescriptor client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::connect(client.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    FileDescriptor accepted(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(accepted.IsValid());

    const std::optional<PeerSocket> peer = FindPeerSocket(accepted.Get());
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->Account, ::getuid());
    // A socket that is not a connection has no peer to find.
    EXPECT_FALSE(FindPeerSocket(listener.Get()));
}

TEST(PeerAccountTest, OwnersAreTheProgramsAccountAndTheUserBehindSudo)
{
    if (::getuid() != kRoot) {
        GTEST_SKIP() << "the user behind sudo counts only when the program runs as root";
    }
    test::ScopedEnvironment environment;
    environment.Set("USER", "root").Set("SUDO_USER", "nobody").Unset("INSTALL_PKG_SESSION_ID");
    EXPECT_EQ(OwnerAccounts(), (std::vector<uid_t>{kRoot, kNobody}));
    // A name the user database does not know adds nobody.
    environment.Set("SUDO_USER", "no-such-account-here");
    EXPECT_EQ(OwnerAccounts(), std::vector<uid_t>{kRoot});
}

struct AccountCase
{
    const char* Name;
    std::vector<uid_t> Allowed;  // empty: the program's own account
    uid_t Client;
    bool Served;
};

void PrintTo(const AccountCase& account, std::ostream* out)
{
    *out << account.Name;
}

class ServiceAccountTest : public test::ServiceTestFixture, public ::testing::WithParamInterface<AccountCase>
{
};

TEST_P(ServiceAccountTest, ServesOnlyTheAllowedAccountsAndClosesOthersBeforeTls)
{
    if (::geteuid() != kRoot) {
        GTEST_SKIP() << "starting a client as another account needs root";
    }
    const AccountCase& account = GetParam();
    m_allowedAccounts = account.Allowed;
    StartListening();

    ::testing::internal::CaptureStderr();
    const std::string outcome = RunTlsClient(account.Client, m_port);
    const std::string log = ::testing::internal::GetCapturedStderr();
    if (account.Served) {
        EXPECT_EQ(outcome, "served");
        EXPECT_EQ(log.find("closed a connection"), std::string::npos) << log;
    } else {
        EXPECT_EQ(outcome, "closed");
        EXPECT_NE(log.find(" uid " + std::to_string(account.Client) + " closed a connection: not the user's account"),
                  std::string::npos)
            << log;
        // The time comes first, as 2026-12-16T22:40:00Z.
        EXPECT_EQ(log.find('T'), 10U) << log;
    }
    EXPECT_TRUE(ServeUntilSessions(0));
}

INSTANTIATE_TEST_SUITE_P(Accounts, ServiceAccountTest,
                         ::testing::Values(AccountCase{"OwnAccountServed", {}, kRoot, true},
                                           AccountCase{"NobodyClosed", {}, kNobody, false},
                                           AccountCase{"OwnAccountNotAllowedClosed", {kNobody}, kRoot, false},
                                           AccountCase{"UserBehindSudoServed", {kRoot, kNobody}, kNobody, true}),
                         [](const ::testing::TestParamInfo<AccountCase>& info) {
                             return std::string(info.param.Name);
                         });
}  // namespace
}  // namespace pellora
