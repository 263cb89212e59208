#pragma once

#include <QCoreApplication>
#include <QThread>
#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "desktop/service/WebSocketService.h"
#include "tests/support/FreePort.h"
#include "tests/support/LocalhostTestCertificate.h"
#include "tests/support/MainThreadHandlers.h"
#include "tests/support/QtApplication.h"
#include "tests/support/QtServe.h"
#include "tests/support/StderrCapture.h"
#include "tests/support/WebSocketTestClient.h"

// A service on a free port with handlers that record what reaches them, shared
// by the tests of the listener (WebSocketServiceTest) and of the sessions
// (SessionTest).
namespace pellora
{
inline void PrintTo(ServiceStatus status, std::ostream* out)
{
    *out << (status == ServiceStatus::Listening ? "Listening" : "WaitingForPort");
}

namespace test
{
inline constexpr std::string_view kBlockedOrigin = "https://blocked.example";
inline constexpr std::string_view kOrigin = "https://localhost:8443";

inline WebSocketTestClient::Options TrustingClient()
{
    WebSocketTestClient::Options options;
    options.TrustedCertificatePem = CertificateToPem(*SharedLocalhostTestCertificate().Certificate);
    return options;
}

// What reached the handlers, in order; written and read on the main thread.
struct Handled
{
    std::string Kind;  // "text" or "binary"
    std::string Payload;
    std::string Origin;

    bool operator==(const Handled&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Handled& handled)
{
    return out << handled.Kind << " '" << handled.Payload.substr(0, 40) << "' from '" << handled.Origin << "'";
}

class ServiceTestFixture : public ::testing::Test
{
protected:
    void SetUp() override { EnsureApplication(); }

    // A service on the port (0: a free one) with recording handlers on the
    // main thread (m_mainThread); the text handler answers "reply:" and the
    // text, except for the texts in m_textBehaviour. The origin check blocks
    // kBlockedOrigin only.
    void StartServer(std::uint16_t port = 0)
    {
        m_port = port != 0 ? port : FreePort();
        m_mainThread = std::make_unique<MainThreadHandlers>();
        ServiceHandlers handlers;
        handlers.Status = [this](ServiceStatus status) {
            m_statuses.push_back(status);
        };
        handlers.Error = [this](const std::string& text) {
            m_errors.push_back(text);
            if (m_errorBehaviour) {
                m_errorBehaviour();
            }
        };
        const auto recordText = [this](std::string_view text, const std::string& origin) {
            m_handled.push_back({"text", std::string(text), origin});
            if (const auto special = m_textBehaviour.find(std::string(text)); special != m_textBehaviour.end()) {
                return special->second();
            }
            return "reply:" + std::string(text);
        };
        handlers.TextRequest = m_textRequest ? m_textRequest : m_mainThread->Text(recordText);
        handlers.BinaryRequest = m_mainThread->Binary(
            [this](std::string_view bytes, const std::string& origin, std::uint64_t session, std::uint64_t seq) {
                m_binarySessions.push_back(session);
                if (m_binaryBehaviour) {
                    m_binaryBehaviour(bytes);
                } else {
                    m_handled.push_back({"binary", std::string(bytes), origin});
                }
                return BinaryReplies(seq);
            });
        handlers.IsOriginBlocked = [this](std::string_view origin) {
            std::lock_guard lock(m_lookupMutex);
            m_lookups.emplace_back(origin);
            m_lookupOnMainThread = m_lookupOnMainThread || QThread::currentThread() == qApp->thread();
            return origin == kBlockedOrigin;
        };
        handlers.AllowedAccounts = m_allowedAccounts;
        handlers.Limits = m_limits;
        m_server = std::make_unique<WebSocketService>(std::move(handlers), m_port, m_portCount);
        m_server->Start(StoreWith(SharedLocalhostTestCertificate()));
    }

    void StartListening()
    {
        StartServer();
        ASSERT_TRUE(
            ServeUntil([&] { return m_server->Status() == ServiceStatus::Listening && m_statuses.size() == 2; }));
    }

    // What the binary handler answers message number seq with: two texts, which
    // a session sends only after the page's "job_events".
    static std::vector<std::string> BinaryReplies(std::uint64_t seq)
    {
        return {"outcome:" + std::to_string(seq) + ":0", "outcome:" + std::to_string(seq) + ":1"};
    }

    // To the port the service listens on: the first of its range unless
    // other accounts hold that.
    WebSocketTestClient Connect()
    {
        return WebSocketTestClient(m_server ? m_server->Port() : m_port, TrustingClient());
    }

    bool ServeUntilSessions(std::size_t count)
    {
        return ServeUntil([&] { return m_server->SessionCount() == count; });
    }

    std::uint16_t m_port = 0;
    // The service's range starts at m_port.
    std::uint16_t m_portCount = service::kPortCount;
    // Given to the service before StartServer(); empty: the program's own.
    std::vector<uid_t> m_allowedAccounts;
    // Given to the service before StartServer(); the program's own unless changed.
    ServiceLimits m_limits;
    std::unique_ptr<WebSocketService> m_server;
    // After the service, so that it is shut down first when the test ends and
    // the service's Stop() finds no session waiting for the main thread.
    std::unique_ptr<MainThreadHandlers> m_mainThread;
    std::vector<ServiceStatus> m_statuses;
    std::vector<std::string> m_errors;
    std::vector<Handled> m_handled;
    std::vector<std::uint64_t> m_binarySessions;  // the session number of each binary message
    std::map<std::string, std::function<std::string()>> m_textBehaviour;
    // Given to the service as its session-thread text handler, which then
    // answers every text instead of the recording one above.
    std::function<std::string(std::string_view text, const std::string& origin)> m_textRequest;
    std::function<void(std::string_view)> m_binaryBehaviour;
    // Run by the error handler on the main thread after it recorded the line.
    std::function<void()> m_errorBehaviour;
    // What the origin check was asked, on the sessions' threads.
    std::mutex m_lookupMutex;
    std::vector<std::string> m_lookups;
    bool m_lookupOnMainThread = false;
};
}  // namespace test
}  // namespace pellora
