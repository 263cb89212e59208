#include "desktop/service/PortWait.h"

#include <algorithm>
#include <arpa/inet.h>
#include <future>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/FileDescriptor.h"
#include "tests/support/TemporaryDirectory.h"

namespace pellora
{
namespace
{
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class PortWaitTest : public ::testing::Test
{
protected:
    // A stand-in for netstat that prints the given lines for its first `busyRuns`
    // runs and nothing afterwards, counting its runs in a file.
    std::string FakeNetstat(const std::string& lines, int busyRuns)
    {
        const std::filesystem::path script = m_directory / "netstat";
        const std::string counter = (m_directory / "runs").string();
        test::WriteFile(script, "#!/bin/sh\n"
                                "echo x >> '" +
                                    counter +
                                    "'\n"
                                    "if [ $(wc -l < '" +
                                    counter + "') -le " + std::to_string(busyRuns) +
                                    " ]; then\n"
                                    "  printf '%s\\n' '" +
                                    lines +
                                    "'\n"
                                    "fi\n");
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        return script.string();
    }

    [[nodiscard]] int Runs() const
    {
        const std::string text = test::ReadFile(m_directory / "runs");
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    }

    test::TemporaryDirectory m_directory;
};

TEST_F(PortWaitTest, FreePortReturnsAfterOnePause)
{
    const std::string netstat = FakeNetstat("tcp 0 0 127.0.0.1:631 0.0.0.0:* LISTEN", 1);
    const StopSignal stop;
    const auto start = Clock::now();
    WaitForFreePort(20443, stop, netstat);
    EXPECT_GE(Clock::now() - start, 900ms);
    EXPECT_EQ(Runs(), 1);
}

TEST_F(PortWaitTest, KeepsPollingWhileAnyLineMentionsThePort)
{
    const std::string netstat = FakeNetstat("tcp 0 0 127.0.0.1:54321 127.0.0.1:20443 TIME_WAIT", 2);
    const StopSignal stop;
    const auto start = Clock::now();
    WaitForFreePort(20443, stop, netstat);
    EXPECT_EQ(Runs(), 3);
    EXPECT_GE(Clock::now() - start, 2700ms);
}

TEST_F(PortWaitTest, MissingNetstatCountsAsFree)
{
    const StopSignal stop;
    const auto start = Clock::now();
    WaitForFreePort(20443, stop, (m_directory / "no-netstat").string());
    EXPECT_GE(Clock::now() - start, 900ms);
}

TEST_F(PortWaitTest, StopRequestEndsTheWait)
{
    const std::string netstat = FakeNetstat("tcp 0 0 127.0.0.1:20443 0.0.0.0:* LISTEN", 1'000'000);
    {
        // Already requested: the pause ends at once and the busy port does not hold it.
        StopSignal stop;
        stop.Request();
        const auto start = Clock::now();
        WaitForFreePort(20443, stop, netstat);
        EXPECT_LT(Clock::now() - start, 900ms);
    }
    {
        StopSignal stop;
        auto waiting = std::async(std::launch::async, [&] { WaitForFreePort(20443, stop, netstat); });
        EXPECT_EQ(waiting.wait_for(1500ms), std::future_status::timeout);
        stop.Request();
        EXPECT_EQ(waiting.wait_for(30s), std::future_status::ready);
    }
}

TEST_F(PortWaitTest, WaitsForARealListenerOnLoopback)
{
    FileDescriptor listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(listener.IsValid());
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;  // let the system pick a free port
    ASSERT_EQ(::bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listener.Get(), 1), 0);
    socklen_t length = sizeof(address);
    ASSERT_EQ(::getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::uint16_t port = ntohs(address.sin_port);

    StopSignal stop;
    auto waiting = std::async(std::launch::async, [&] { WaitForFreePort(port, stop); });
    EXPECT_EQ(waiting.wait_for(2500ms), std::future_status::timeout) << "port " << port;
    listener.Reset();  // a listener that never had a connection leaves nothing behind
    const auto status = waiting.wait_for(30s);
    EXPECT_EQ(status, std::future_status::ready);
    if (status != std::future_status::ready) {
        stop.Request();
    }
}
}  // namespace
}  // namespace pellora
