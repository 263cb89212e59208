// The real program's certificate verb on a machine without a display (a
// package installer, a terminal over ssh): it installs the authority and ends,
// and a failure ends it too instead of waiting on a box nobody sees.

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <poll.h>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/ChildProcess.h"
#include "common/FileDescriptor.h"
#include "desktop/certificates/CertificateVault.h"
#include "tests/desktop/certificates/BrowserPackageHomes.h"
#include "tests/support/LocalhostTestCertificate.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TemporaryDirectory.h"

namespace pellora
{
namespace
{
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kPatience = 60s;

struct Outcome
{
    bool Ended = false;
    std::optional<int> ExitCode;
    std::string Output;
    std::string ErrorOutput;
};

// Runs plra with the arguments and waits for it to end, at most kPatience;
// a program still running then is ended and reported as not ended.
Outcome RunPlra(const std::vector<std::string>& arguments)
{
    ChildProcess child(PLRA_PATH, arguments, ChildProcess::Streams::Pipe);
    child.StandardInput().Reset();
    Outcome outcome;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    FileDescriptor& output = child.StandardOutput();
    FileDescriptor& errorOutput = child.StandardError();
    while ((output.IsValid() || errorOutput.IsValid()) && std::chrono::steady_clock::now() < deadline) {
        pollfd watched[2]{{output.Get(), POLLIN, 0}, {errorOutput.Get(), POLLIN, 0}};
        if (::poll(watched, 2, 100) <= 0) {
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            if (watched[i].revents == 0) {
                continue;
            }
            FileDescriptor& stream = i == 0 ? output : errorOutput;
            char buffer[4096];
            const ssize_t count = ::read(stream.Get(), buffer, sizeof buffer);
            if (count <= 0) {
                stream.Reset();
            } else {
                (i == 0 ? outcome.Output : outcome.ErrorOutput).append(buffer, static_cast<std::size_t>(count));
            }
        }
    }
    while (child.IsRunning() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    if (child.IsRunning()) {
        child.Terminate();
        return outcome;
    }
    outcome.Ended = true;
    outcome.ExitCode = child.ExitCode();
    return outcome;
}

// The trust flags certutil lists for the nickname; empty when it is not there.
std::string TrustOf(const std::string& database, const std::string& nickname)
{
    const CommandResult listed = RunCommand("certutil", {"-L", "-d", database});
    std::istringstream lines(listed.Output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(nickname, 0) == 0) {
            const std::size_t end = line.find_last_not_of(' ');
            const std::size_t begin = line.find_last_of(' ', end);
            return line.substr(begin + 1, end - begin);
        }
    }
    return "";
}

class PlraWithoutDisplayTest : public testing::Test
{
protected:
    PlraWithoutDisplayTest()
    {
        m_environment.Set("HOME", m_home.Path().string())
            .Set("USER", "pellora-tester")
            .Unset("SUDO_USER")
            .Unset("INSTALL_PKG_SESSION_ID")
            .Unset("DISPLAY")
            .Unset("WAYLAND_DISPLAY")
            // The test programs run offscreen; the program must choose that itself.
            .Unset("QT_QPA_PLATFORM");
    }

    void SetUp() override
    {
        fs::create_directories(m_home / ".pki/nssdb");
        const CommandResult made = RunCommand("certutil", {"-N", "-d", Database(), "--empty-password"});
        ASSERT_TRUE(made.Success) << "certutil is needed (package libnss3-tools): " << made.ErrorOutput;
    }

    [[nodiscard]] std::string Database() const { return "sql:" + (m_home / ".pki/nssdb").string(); }

    test::TemporaryDirectory m_home;
    test::ScopedEnvironment m_environment;
};

// Every browser package's database gets the authority, through which NSS then
// accepts the localhost certificate for a web server; the verb names each.
TEST_F(PlraWithoutDisplayTest, ReinstallCertificatesPutsTheAuthorityIntoEveryBrowserDatabaseAndNamesEach)
{
    for (const test::BrowserDatabasePlace& place : std::span(test::kBrowserDatabasePlaces).subspan(1)) {
        test::MakeBrowserDatabase(m_home.Path(), place);
    }
    const Outcome outcome = RunPlra({"--reinstall-certificates"});
    ASSERT_TRUE(outcome.Ended) << "still running after a minute: " << outcome.ErrorOutput;
    EXPECT_EQ(outcome.ExitCode, 0) << outcome.ErrorOutput;
    EXPECT_EQ(TrustOf(Database(), "Corvessa CA Root"), "C,,");
    ASSERT_TRUE(fs::exists(m_home / ".corvessa/plra/ca/vault.db"));

    const std::string server = test::CertificateToPem(*OpenCertificateVault().Item(1).Certificate);
    for (const test::BrowserDatabasePlace& place : test::kBrowserDatabasePlaces) {
        EXPECT_TRUE(test::HoldsAuthority(m_home / place.Directory, m_home / ".corvessa/plra/ca/ca.cert"))
            << place.Shown;
        EXPECT_TRUE(test::VerifiesLocalhostThrough(m_home / place.Directory, server)) << place.Shown;
        EXPECT_NE(outcome.Output.find(std::string(place.Shown) + ": installed."), std::string::npos)
            << place.Shown << " in:\n"
            << outcome.Output;
    }
}

TEST_F(PlraWithoutDisplayTest, ReinstallCertificatesFailureEndsWithTheMessageOnStandardError)
{
    const test::TemporaryDirectory emptyPath;
    m_environment.Set("PATH", emptyPath.Path().string());  // no certutil
    const Outcome outcome = RunPlra({"--reinstall-certificates"});
    ASSERT_TRUE(outcome.Ended) << "still running after a minute: " << outcome.ErrorOutput;
    EXPECT_EQ(outcome.ExitCode, 0) << outcome.ErrorOutput;
    EXPECT_NE(outcome.ErrorOutput.find("Pellora: The program certutil was not found."), std::string::npos)
        << outcome.ErrorOutput;
}
}  // namespace
}  // namespace pellora
