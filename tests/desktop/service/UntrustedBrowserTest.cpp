#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include <openssl/x509_vfy.h>

#include "common/ChildProcess.h"
#include "common/FileDescriptor.h"
#include "desktop/service/WebSocketService.h"
#include "tests/desktop/service/ServiceTestFixture.h"
#include "tests/support/FreePort.h"
#include "tests/support/LocalhostTestCertificate.h"
#include "tests/support/PlainConnection.h"
#include "tests/support/QtApplication.h"
#include "tests/support/RefusingTlsClient.h"
#include "tests/support/StderrCapture.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/WebSocketTestClient.h"

// A browser that does not trust the service's certificate refuses the TLS
// handshake with an alert; the service names the program that refused, once
// an hour, and nothing else names anybody.
namespace pellora
{
namespace
{
using namespace std::chrono_literals;

constexpr auto kPatience = 10s;
// The test program's command name, as the kernel keeps it.
constexpr std::string_view kThisProgram = "tests_service";

// A client that refuses the service's certificate (see RefuseServerCertificate).
void RefuseAndWaitForTheEnd(std::uint16_t port, std::optional<int> verificationError = std::nullopt)
{
    const test::Refusal refusal = test::RefuseServerCertificate(port, verificationError, kPatience);
    EXPECT_TRUE(refusal.HandshakeFailed);
    EXPECT_EQ(refusal.VerifyResult, verificationError.value_or(X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT));
    EXPECT_TRUE(refusal.ClosedByServer);
}

// Sends the bytes, ends its sending side and waits until the service has
// closed the connection.
void SendAndWaitForTheEnd(std::uint16_t port, std::string_view bytes)
{
    const FileDescriptor socket = test::ConnectPlain(port);
    ASSERT_EQ(::send(socket.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    ::shutdown(socket.Get(), SHUT_WR);
    EXPECT_TRUE(test::ClosedByServer(socket, kPatience));
}

class UntrustedBrowserTest : public ::testing::Test
{
protected:
    void SetUp() override { test::EnsureApplication(); }

    // A service on a free port whose UntrustedBrowser handler records the
    // names; no other handler is set, so nothing waits for the main thread.
    void StartService()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_told.clear();
        }
        ServiceHandlers handlers;
        handlers.UntrustedBrowser = [this](const std::string& browser) {
            {
                const std::lock_guard lock(m_mutex);
                m_told.push_back(browser);
            }
            m_toldChanged.notify_all();
        };
        m_service.reset();
        m_service = std::make_unique<WebSocketService>(std::move(handlers), test::FreePort());
        m_service->Start(test::StoreWith(test::SharedLocalhostTestCertificate()));
        ASSERT_TRUE(test::WaitUntil([&] { return m_service->Status() == ServiceStatus::Listening; }, kPatience));
    }

    [[nodiscard]] std::uint16_t Port() const { return m_service->Port(); }

    // The names told so far, once there are at least `count` or the patience
    // has run out.
    std::vector<std::string> ToldOnceThereAre(std::size_t count)
    {
        std::unique_lock lock(m_mutex);
        m_toldChanged.wait_for(lock, kPatience, [&] { return m_told.size() >= count; });
        return m_told;
    }

    std::vector<std::string> Told()
    {
        const std::lock_guard lock(m_mutex);
        return m_told;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_toldChanged;
    std::vector<std::string> m_told;
    // Last, so that it goes first: stopping it waits for the sessions' threads,
    // whose handler may still be notifying the condition above.
    std::unique_ptr<WebSocketService> m_service;
};

TEST_F(UntrustedBrowserTest, NamesTheRefusingProgramOnceAnHourWithOneLogLine)
{
    StartService();
    const test::StderrCapture log;

    // As a browser does, this client closes its end right after its alert.
    test::WebSocketTestClient::Options distrusting;
    distrusting.TrustedCertificatePem = test::CertificateToPem(*test::MakeLocalhostTestCertificate().Certificate);
    EXPECT_THROW(test::WebSocketTestClient(Port(), distrusting), std::runtime_error);
    EXPECT_EQ(ToldOnceThereAre(1), std::vector<std::string>{std::string(kThisProgram)});

    // Within the hour the same program's refusal is handled in silence.
    RefuseAndWaitForTheEnd(Port());
    EXPECT_EQ(Told(), std::vector<std::string>{std::string(kThisProgram)});
    EXPECT_EQ(test::CountOf(log.Text(), " refused the connection"), 1U) << log.Text();
    EXPECT_EQ(test::CountOf(log.Text(), std::string(kThisProgram) +
                                            " refused the connection: it does not trust Pellora's certificate\n"),
              1U)
        << log.Text();
}

TEST_F(UntrustedBrowserTest, OnlyAlertsOfDistrustNameTheClient)
{
    struct Case
    {
        const char* Name;
        std::function<void(std::uint16_t port)> Client;
        bool Named;
    };
    const auto refusing = [](int error) {
        return [error](std::uint16_t port) {
            RefuseAndWaitForTheEnd(port, error);
        };
    };
    const auto sending = [](std::string bytes) {
        return [bytes](std::uint16_t port) {
            SendAndWaitForTheEnd(port, bytes);
        };
    };
    const std::vector<Case> cases = {
        {"unknown_ca", refusing(X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT), true},
        {"bad_certificate", refusing(X509_V_ERR_CERT_UNTRUSTED), true},
        {"certificate_unknown, as Chromium sends it", refusing(X509_V_ERR_AKID_SKID_MISMATCH), true},
        {"certificate_expired", refusing(X509_V_ERR_CERT_HAS_EXPIRED), false},
        {"plain HTTP", sending("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n"), false},
        {"garbage", sending(std::string(64, '\xff')), false},
        {"nothing at all", sending(""), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // A service of its own, which has told of nobody yet.
        StartService();
        c.Client(Port());
        EXPECT_EQ(Told(), c.Named ? std::vector<std::string>{std::string(kThisProgram)} : std::vector<std::string>{});
    }
}

// The browser the program is for, with a fresh profile whose NSS database
// trusts no local authority: it refuses the certificate with its own alert.
TEST_F(UntrustedBrowserTest, NamesChromiumThatDoesNotTrustTheCertificate)
{
    const std::string chromium = "/usr/bin/chromium";
    const std::string certutil = "/usr/bin/certutil";
    if (::access(chromium.c_str(), X_OK) != 0 || ::access(certutil.c_str(), X_OK) != 0) {
        GTEST_SKIP() << "needs chromium and certutil";
    }
    const test::TemporaryDirectory home;
    const std::filesystem::path database = home / ".pki" / "nssdb";
    std::filesystem::create_directories(database);
    const CommandResult created =
        RunCommand(certutil, {"-N", "--empty-password", "-d", "sql:" + database.string()}, 20s);
    ASSERT_TRUE(created.Success) << created.ErrorOutput;
    StartService();

    // Name lookups other than localhost fail, so the browser sends nothing
    // beyond loopback.
    const CommandResult browser = RunCommand(
        "/usr/bin/env",
        {"HOME=" + home.Path().string(), chromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
         "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--user-data-dir=" + (home / "profile").string(), "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE localhost",
         "--dump-dom", "https://localhost:" + std::to_string(Port()) + "/"},
        30s);
    EXPECT_FALSE(browser.TimedOut);
    EXPECT_NE(browser.ErrorOutput.find("ERR_CERT_AUTHORITY_INVALID"), std::string::npos) << browser.ErrorOutput;
    EXPECT_EQ(ToldOnceThereAre(1), std::vector<std::string>{"Chromium"});
}
}  // namespace
}  // namespace pellora
