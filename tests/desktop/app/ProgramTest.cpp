#include "desktop/app/Program.h"

#include "desktop/app/QtUserInteraction.h"
#include "desktop/app/RecentJobsWindow.h"
#include "desktop/app/SitePermissionDialog.h"
#include "desktop/service/WebSocketService.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QString>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QTableWidget>
#include <QTimer>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <iostream>
#include <iterator>
#include <optional>
#include <set>
#include <span>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "common/ChildProcess.h"
#include "common/FileDescriptor.h"
#include "common/TempFiles.h"
#include "desktop/certificates/BackgroundBrowserTrust.h"
#include "desktop/certificates/CertificateVault.h"
#include "tests/desktop/certificates/BrowserPackageHomes.h"
#include "tests/support/FreePort.h"
#include "tests/support/JobMessageBuilder.h"
#include "tests/support/LocalhostTestCertificate.h"
#include "tests/support/PrintedOutput.h"
#include "tests/support/PrivateCupsd.h"
#include "tests/support/ProcessTree.h"
#include "tests/support/QtApplication.h"
#include "tests/support/QtServe.h"
#include "tests/support/RefusingTlsClient.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/ScriptedInteraction.h"
#include "tests/support/StalledPrinter.h"
#include "tests/support/StderrCapture.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/support/WebSocketTestClient.h"

namespace pellora
{
namespace
{
namespace fs = std::filesystem;

constexpr std::string_view kAutoRestartOff =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<CONFIG AutoRestart=\"False\"/>\n";
constexpr std::string_view kAutoRestartOn =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<CONFIG AutoRestart=\"True\"/>\n";

class ProgramTest : public ::testing::Test
{
protected:
    ProgramTest()
    {
        test::EnsureApplication();
        m_environment.Set("HOME", m_home.Path().string())
            .Set("USER", "pellora-tester")
            .Unset("SUDO_USER")
            .Unset("INSTALL_PKG_SESSION_ID")
            // The one-program-per-user lock then lives in the throw-away home.
            .Unset("XDG_RUNTIME_DIR");
    }

    [[nodiscard]] fs::path SettingsDirectory() const { return m_home / ".corvessa/plra"; }
    [[nodiscard]] fs::path SettingsFile() const { return SettingsDirectory() / "plra.config"; }

    // Runs the event loop until the program asks to end, and returns its status.
    static int RunUntilExit() { return QApplication::exec(); }

    test::TemporaryDirectory m_home;
    test::ScopedEnvironment m_environment;
    test::ScriptedInteraction m_interaction;
};

TEST_F(ProgramTest, AboutInTheMenuOpensTheHiddenWindow)
{
    Program program(m_interaction, {}, test::FreePort());
    EXPECT_FALSE(program.About().isVisible());
    program.Menu().AboutAction()->trigger();
    EXPECT_TRUE(program.About().isVisible());
    EXPECT_TRUE(program.About().AboutText()->text().startsWith("Version: "));
}

TEST_F(ProgramTest, FirstStartChecksAutoStartAndWritesNothing)
{
    Program program(m_interaction, {}, test::FreePort());
    program.Start();
    EXPECT_TRUE(m_interaction.Messages.empty());
    EXPECT_TRUE(program.Menu().AutoRestartAction()->isChecked());
    EXPECT_FALSE(fs::exists(SettingsFile()));
    // The home had nothing: what the program made is the user's only.
    EXPECT_EQ(fs::status(m_home / ".corvessa").permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(SettingsDirectory()).permissions(), fs::perms::owner_all);
}

// A settings directory an older version left open to everyone is closed at
// start: it holds the lists, the job log and the vault.
TEST_F(ProgramTest, StartTightensALooseSettingsDirectory)
{
    fs::create_directories(SettingsDirectory());
    fs::permissions(SettingsDirectory(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                             fs::perms::others_read | fs::perms::others_exec);
    Program program(m_interaction, {}, test::FreePort());
    program.Start();
    EXPECT_EQ(fs::status(SettingsDirectory()).permissions(), fs::perms::owner_all);
}

// An administrator's policy.conf that cannot be read locks the safe values
// and says so in the tray status from the start; the status follows a fix
// the next time the menu opens.
TEST_F(ProgramTest, APolicyThatCannotBeReadShowsInTheTrayStatusUntilFixed)
{
    const test::TemporaryDirectory policy;
    test::WriteFile(policy / "policy.conf", "<CONFIG><AskUnknownSites Value=\"True\" Locked=\"True\"></CONFIG>");
    Program program(m_interaction, {}, test::FreePort(), policy.Path());
    ::testing::internal::CaptureStderr();
    program.Start();
    static_cast<void>(::testing::internal::GetCapturedStderr());
    ASSERT_TRUE(program.Menu().PolicyAction()->isVisible());
    const QString shown = program.Menu().PolicyAction()->text();
    EXPECT_TRUE(shown.contains("policy.conf")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("Only sites on the allow lists can print.")) << shown.toStdString();

    test::WriteFile(policy / "policy.conf", "<CONFIG><AskUnknownSites Value=\"True\" Locked=\"True\"/></CONFIG>");
    emit program.Menu().ContextMenu()->aboutToShow();
    EXPECT_FALSE(program.Menu().PolicyAction()->isVisible());
}

TEST_F(ProgramTest, AutoStartClicksWriteTheSettingThrough)
{
    fs::create_directories(SettingsDirectory());
    Program program(m_interaction, {}, test::FreePort());
    program.Start();

    program.Menu().AutoRestartAction()->trigger();
    EXPECT_FALSE(program.Menu().AutoRestartAction()->isChecked());
    EXPECT_EQ(test::ReadFile(SettingsFile()), kAutoRestartOff);

    program.Menu().AutoRestartAction()->trigger();
    EXPECT_TRUE(program.Menu().AutoRestartAction()->isChecked());
    EXPECT_EQ(test::ReadFile(SettingsFile()), kAutoRestartOn);
    EXPECT_TRUE(m_interaction.Messages.empty());
}

TEST_F(ProgramTest, StoredSettingSetsTheCheckMark)
{
    test::WriteFile(SettingsFile(), kAutoRestartOff);
    Program program(m_interaction, {}, test::FreePort());
    program.Start();
    EXPECT_FALSE(program.Menu().AutoRestartAction()->isChecked());
}

TEST_F(ProgramTest, FailedWriteKeepsTheCheckMarkAndTellsTheUser)
{
    Program program(m_interaction, {}, test::FreePort());
    program.Start();
    // The start's browser trust reads the vault in the settings directory.
    ASSERT_NE(program.StartTrust(), nullptr);
    ASSERT_TRUE(program.StartTrust()->WaitFor(std::chrono::seconds(60)));
    // A file where the settings directory was: no save can succeed, even as root.
    fs::remove_all(SettingsDirectory());
    test::WriteFile(SettingsDirectory(), "not a directory");
    program.Menu().AutoRestartAction()->trigger();
    EXPECT_TRUE(program.Menu().AutoRestartAction()->isChecked());
    ASSERT_EQ(m_interaction.Messages.size(), 1U);
    EXPECT_FALSE(m_interaction.Messages[0].Text.isEmpty());
}

TEST_F(ProgramTest, BrokenSettingsFileEndsStartUpWithTheReadersMessage)
{
    for (const std::string_view content : {"", "<CONFIG AutoRestart=\"True\"", "no xml at all"}) {
        test::WriteFile(SettingsFile(), content);
        test::ScriptedInteraction interaction;
        Program program(interaction, {}, test::FreePort());
        program.Start();
        EXPECT_EQ(RunUntilExit(), 0) << content;
        ASSERT_EQ(interaction.Messages.size(), 1U) << content;
        EXPECT_EQ(interaction.Messages[0].Icon, MessageIcon::None);
        EXPECT_EQ(interaction.Messages[0].Title, "Pellora");
        EXPECT_FALSE(interaction.Messages[0].Text.isEmpty());
        EXPECT_FALSE(program.Menu().Icon()->isVisible()) << content;
    }
}

TEST_F(ProgramTest, QuitEndsWithStatus200)
{
    Program program(m_interaction, {}, test::FreePort());
    program.Start();
    QTimer::singleShot(0, program.Menu().QuitAction(), &QAction::trigger);
    EXPECT_EQ(RunUntilExit(), 200);
}

// Quit may end the process at once, so these run in a fresh copy of the test
// program (a death test) that must end with Quit's status. Alarms bound the
// whole run and, far more generously than the second Quit should take, the
// Quit itself: a Quit that hangs ends as SIGALRM and fails the test.
constexpr unsigned kScenarioLimitSeconds = 120;
constexpr unsigned kQuitLimitSeconds = 10;

template <typename Scenario> [[noreturn]] void RunToTheEnd(Scenario scenario)
{
    ::alarm(kScenarioLimitSeconds);
    std::_Exit(scenario());
}

// Chooses Quit in the tray menu and leaves the rest to the event loop.
void ChooseQuitSoon(Program& program)
{
    QTimer::singleShot(0, program.Menu().QuitAction(), [&program] {
        ::alarm(kQuitLimitSeconds);
        program.Menu().QuitAction()->trigger();
    });
}

TEST_F(ProgramTest, QuitEndsWhileTheServiceWaitsForItsPort)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        RunToTheEnd([this] {
            const std::uint16_t port = test::FreePort();
            const FileDescriptor holder = test::HoldPort(port);
            std::optional<test::StderrCapture> log(std::in_place);
            Program program(m_interaction, {}, port);
            program.Start();
            if (!test::ServeUntil([&] { return program.Service() != nullptr && program.Service()->IsRunning(); }) ||
                program.Menu().StatusAction()->isChecked()) {
                return 1;
            }
            // The service has found the port taken and tries again.
            const std::string waiting = "listener waits for port " + std::to_string(port);
            if (!test::ServeUntil([&] { return log->Text().find(waiting) != std::string::npos; })) {
                return 1;
            }
            log.reset();
            ChooseQuitSoon(program);
            return RunUntilExit();
        }),
        ::testing::ExitedWithCode(200), "");
}

// One program per user, reachable without a tray: offscreen there is none,
// so the window opens at start with its notice, once; a later start of plra
// opens the running program's window again and ends with status 0, without
// a listener of its own.
TEST_F(ProgramTest, WithoutATrayTheWindowOpensAndALaterStartOpensItAgainAndEnds)
{
    const test::StderrCapture log;
    const std::string notice = "No system tray was found";
    Program program(m_interaction, {}, test::FreePort());
    program.Start();
    ASSERT_TRUE(test::ServeUntil(
        [&] { return program.Service() != nullptr && program.Service()->Status() == ServiceStatus::Listening; }));
    EXPECT_TRUE(program.Window().isVisible());
    EXPECT_TRUE(program.Window().Notice()->isVisible());
    EXPECT_EQ(program.Window().Status()->text(), program.Menu().StatusAction()->text());
    EXPECT_EQ(fs::status(SettingsDirectory() / "pellora.socket").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);

    program.Window().hide();
    ChildProcess later(PLRA_PATH, {}, ChildProcess::Streams::Inherit);
    ASSERT_TRUE(test::ServeUntil([&] { return !later.IsRunning(); }, std::chrono::seconds(30))) << log.Text();
    EXPECT_EQ(later.ExitCode(), 0) << log.Text();
    EXPECT_TRUE(program.Window().isVisible());
    EXPECT_EQ(program.Service()->SessionCount(), 0U);
    EXPECT_EQ(test::CountOf(log.Text(), notice), 1U) << log.Text();
    EXPECT_EQ(test::CountOf(log.Text(), "did not answer"), 0U) << log.Text();
}

// A browser that refuses the certificate is named to the user; without a
// tray (offscreen) the window says it, with Reconfigure among its buttons.
TEST_F(ProgramTest, ABrowserThatDoesNotTrustTheProgramIsNamedInItsWindow)
{
    Program program(m_interaction, {}, test::FreePort());
    program.Start();
    ASSERT_TRUE(test::ServeUntil(
        [&] { return program.Service() != nullptr && program.Service()->Status() == ServiceStatus::Listening; }));
    program.Window().hide();
    const std::uint16_t port = program.Service()->Port();
    EXPECT_TRUE(test::WhileServing([port] { return test::RefuseServerCertificate(port); }).ClosedByServer);
    const QString expected =
        QStringLiteral("tests_app does not trust Pellora's certificate yet. Reconfigure SSL Certificates?");
    EXPECT_TRUE(test::ServeUntil([&] {
        return program.Window().isVisible() && program.Window().Notice()->text() == expected;
    })) << program.Window().Notice()->text().toStdString();
}

// Finds the first visible top-level widget of the type, or null.
template <typename Widget> Widget* VisibleWindow()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* found = qobject_cast<Widget*>(widget); found != nullptr && found->isVisible()) {
            return found;
        }
    }
    return nullptr;
}

// A user who chooses Quit in the tray menu while a site question (a modal
// dialog, with its own event loop above the hand-off a session waits for) or
// an error box is open: the program ends with Quit's status, and a page whose
// job waited for the question is told that it failed because Pellora closed.
TEST_F(ProgramTest, QuitEndsWhileAQuestionOrABoxIsOpen)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct
    {
        const char* Name;
        bool Question;
        std::string Message;
    } cases[] = {
        // A job of a site in no list, for a printer that needs no CUPS.
        {"site question", true, test::JobMessage("ticket", test::TargetBlock(4, "|127.0.0.1|9"))},
        // Not a job from an allowed site: the error box.
        {"message box", false, "not a job"},
    };
    for (const auto& c : cases) {
        EXPECT_EXIT(RunToTheEnd([&] {
                        if (!c.Question) {
                            test::WriteFile(SettingsDirectory() / "white_list", "shop.example\n");
                        }
                        const std::uint16_t port = test::FreePort();
                        std::promise<std::string> event;
                        std::thread page;
                        int status = 0;
                        {
                            QtUserInteraction interaction(MessageOutput::Boxes);
                            Program program(interaction, {}, port);
                            program.Start();
                            if (!test::ServeUntil([&] { return program.Menu().StatusAction()->isChecked(); })) {
                                return 1;
                            }
                            // Two pages: one only connected, one whose message opens the dialog.
                            page = std::thread([port, &event, message = c.Message] {
                                test::WebSocketTestClient idle(port);
                                test::WebSocketTestClient sending(port);
                                if (idle.Upgrade({"Origin: http://idle.example"}) &&
                                    sending.Upgrade({"Origin: http://shop.example"})) {
                                    sending.SendText("job_events");
                                    sending.ReadFrame();
                                    sending.SendBinary(message);
                                    event.set_value(sending.ReadFrame().Payload);
                                    return;
                                }
                                event.set_value({});
                            });
                            // Quit once the dialog shows, from the dialog's own event loop.
                            QTimer watch;
                            QObject::connect(&watch, &QTimer::timeout, [&] {
                                const bool open = c.Question ? VisibleWindow<SitePermissionDialog>() != nullptr
                                                             : VisibleWindow<QMessageBox>() != nullptr;
                                if (open) {
                                    watch.stop();
                                    ::alarm(kQuitLimitSeconds);
                                    program.Menu().QuitAction()->trigger();
                                }
                            });
                            watch.start(10);
                            status = RunUntilExit();
                        }
                        page.join();
                        const std::string told = event.get_future().get();
                        if (c.Question && (told.find("\"failed\"") == std::string::npos ||
                                           told.find("Pellora was closed") == std::string::npos)) {
                            std::cerr << "the page was told: " << told << std::endl;
                            return 1;
                        }
                        return status;
                    }),
                    ::testing::ExitedWithCode(200), "")
            << c.Name;
    }
}

// An error box that nobody closes holds up no other job: a page's job prints
// and is reported while the box of another page's failed job stays open.
TEST_F(ProgramTest, AnOpenErrorBoxHoldsUpNoPrinting)
{
    test::PrivateCupsd cups;
    test::CaptureListener& receipt = cups.AddCaptureQueue("Receipt");
    test::WriteFile(SettingsDirectory() / "white_list", "localhost:8000\n");
    QtUserInteraction interaction(MessageOutput::Boxes);
    const std::uint16_t port = test::FreePort();
    Program program(interaction, {}, port);
    program.Start();
    const std::string authority = test::ReadFile(SettingsDirectory() / "ca/ca.cert");
    ASSERT_TRUE(test::ServeUntil([&] { return program.Menu().StatusAction()->isChecked(); }));
    const auto openPage = [&] {
        auto page = std::make_unique<test::WebSocketTestClient>(
            port, test::WebSocketTestClient::Options{.TrustedCertificatePem = authority});
        page->Upgrade({"Origin: http://localhost:8000"});
        page->SendText("job_events");
        static_cast<void>(page->ReadFrame());
        return page;
    };

    // Port 9 is no printer's: the job fails with a box.
    const auto failing = test::WhileServing([&] {
        auto page = openPage();
        page->SendBinary(test::JobMessage("ticket", test::TargetBlock(4, "|127.0.0.1|9")));
        return page->ReadFrame().Payload;
    });
    EXPECT_NE(failing.find(R"("status":"failed")"), std::string::npos) << failing;
    ASSERT_TRUE(test::ServeUntil([] { return VisibleWindow<QMessageBox>() != nullptr; }));

    const std::string printed = test::WhileServing([&] {
        auto page = openPage();
        page->SendBinary(test::JobMessage("receipt", test::TargetBlock(1, "Receipt")));
        return page->ReadFrame().Payload;
    });
    EXPECT_NE(printed.find(R"("status":"printed")"), std::string::npos) << printed;
    ASSERT_TRUE(receipt.WaitForBytes(7));
    EXPECT_EQ(receipt.AllBytes(), "receipt");
    EXPECT_NE(VisibleWindow<QMessageBox>(), nullptr);
}

// Quit while one page's job sits on a network printer that stopped reading and
// another's document converts: the program ends within 2 s, both pages are
// told their jobs failed because Pellora closed, and neither a process nor a
// temporary file is left.
TEST_F(ProgramTest, QuitWhileJobsStallOrConvertEndsWithinTwoSecondsAndTellsTheirPages)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        RunToTheEnd([this] {
            const test::TemporaryDirectory temporary;
            test::ScopedEnvironment environment;
            environment.Set("TEMP", temporary.Path().string()).Unset("XDG_RUNTIME_DIR");
            test::PrivateCupsd cups;
            cups.AddCaptureQueue("Receipt");
            cups.SetDefault("Receipt");
            const test::StalledPrinter stalled;
            test::WriteFile(SettingsDirectory() / "white_list", "localhost:8000\n");
            test::WriteFile(SettingsFile(),
                            "<CONFIG NetworkPrinterPorts=\"" + std::to_string(stalled.Port()) + "\"/>\n");
            const std::uint16_t port = test::FreePort();
            std::vector<std::future<std::string>> told;
            std::chrono::steady_clock::time_point quit;
            int status = 0;
            {
                Program program(m_interaction, {}, port);
                program.Start();
                const std::string authority = test::ReadFile(SettingsDirectory() / "ca/ca.cert");
                if (!test::ServeUntil([&] { return program.Menu().StatusAction()->isChecked(); })) {
                    return 1;
                }
                const auto send = [&](std::string message) {
                    told.push_back(std::async(std::launch::async, [port, authority, message = std::move(message)] {
                        test::WebSocketTestClient page(port, {.TrustedCertificatePem = authority});
                        if (!page.Upgrade({"Origin: http://localhost:8000"})) {
                            return std::string("no upgrade");
                        }
                        page.SendText("job_events");
                        static_cast<void>(page.ReadFrame());
                        page.SendBinary(message);
                        return page.ReadFrame().Payload;
                    }));
                };
                // One after the other under way: the printer got what its
                // buffers take of the first job, then LibreOffice runs.
                send(test::JobMessage(std::string(std::size_t{64} << 20U, 'x'),
                                      test::TargetBlock(4, "|127.0.0.1|" + std::to_string(stalled.Port()))));
                if (!test::ServeUntil([&] { return stalled.AcceptedCount() > 0; })) {
                    return 2;
                }
                send(test::JobMessage(test::BuildZip({{"1,1,long.odt", test::LongDocument()}}), test::TargetBlock(0)));
                if (!test::ServeUntil([&] { return test::DescendantNames().count("soffice.bin") > 0; })) {
                    return 2;
                }
                QTimer::singleShot(0, program.Menu().QuitAction(), [&] {
                    ::alarm(kQuitLimitSeconds);
                    quit = std::chrono::steady_clock::now();
                    program.Menu().QuitAction()->trigger();
                });
                status = RunUntilExit();
            }
            const auto closing = std::chrono::steady_clock::now() - quit;
            if (closing > std::chrono::seconds(2)) {
                std::cerr << "closing took " << std::chrono::duration_cast<std::chrono::milliseconds>(closing).count()
                          << " ms" << std::endl;
                return 3;
            }
            for (std::future<std::string>& page : told) {
                const std::string event = page.get();
                if (event.find(R"("message":"Pellora was closed before the job was printed.")") == std::string::npos ||
                    event.find(R"("reason":"quit")") == std::string::npos ||
                    event.find(R"("status":"failed")") == std::string::npos) {
                    std::cerr << "a page was told: " << event << std::endl;
                    return 4;
                }
            }
            const std::multiset<std::string> left = test::DescendantNames();
            // The private folder for job files itself goes when the process ends.
            const fs::path jobs = fs::path(GetPrivateTempDirectory()).parent_path();
            const auto besideIt = std::distance(fs::directory_iterator(temporary.Path()), fs::directory_iterator());
            if (left.count("bwrap") + left.count("soffice.bin") + left.count("oosplash") + left.count("lpr") != 0 ||
                !fs::is_empty(jobs) || besideIt != 1) {
                std::cerr << "left behind: processes or temporary files" << std::endl;
                return 5;
            }
            return status;
        }),
        ::testing::ExitedWithCode(200), "");
}

TEST_F(ProgramTest, FirstStartMakesTheVaultAndServesPages)
{
    const std::uint16_t port = test::FreePort();
    Program program(m_interaction, {}, port);
    program.Start();
    ASSERT_TRUE(m_interaction.Messages.empty()) << m_interaction.Messages[0].Text.toStdString();

    struct stat vault
    {
    };
    ASSERT_EQ(::stat((SettingsDirectory() / "ca/vault.db").c_str(), &vault), 0);
    EXPECT_EQ(vault.st_mode & 0777, 0600);
    const std::string authority = test::ReadFile(SettingsDirectory() / "ca/ca.cert");
    ASSERT_FALSE(authority.empty());

    test::ServeUntil([&] { return program.Menu().StatusAction()->isChecked(); });
    EXPECT_EQ(program.Menu().StatusAction()->text(), QStringLiteral("WebSocket server running on %1").arg(port));

    // A page whose client trusts only our authority gets its answer.
    const std::string reply = test::WhileServing([&] {
        test::WebSocketTestClient client(port, {.TrustedCertificatePem = authority});
        if (!client.Upgrade({"Origin: http://localhost:8000"})) {
            return std::string("no upgrade");
        }
        client.SendText("about");
        return client.ReadFrame().Payload;
    });
    EXPECT_EQ(reply, "1.0.1.0");
}

// The caption names the port the service was given, not the usual one: while
// another program holds it and once the service listens on it.
TEST_F(ProgramTest, CaptionShowsThePortTheServiceListensOn)
{
    const std::uint16_t port = test::FreePort();
    FileDescriptor holder = test::HoldPort(port);
    Program program(m_interaction, {}, port);
    program.Start();
    const QAction* status = program.Menu().StatusAction();
    const QString waiting = QStringLiteral("Waiting for port %1 to be ready...").arg(port);
    EXPECT_TRUE(test::ServeUntil([&] { return status->text() == waiting; })) << status->text().toStdString();

    holder.Reset();
    ASSERT_TRUE(test::ServeUntil([&] { return status->isChecked(); }));
    ASSERT_NE(program.Service(), nullptr);
    EXPECT_EQ(program.Service()->Port(), port);
    EXPECT_EQ(status->text(), QStringLiteral("WebSocket server running on %1").arg(port));
}

// What the program does with pages the user never agreed to: a blocked site
// under its fully qualified name is refused at the upgrade, and garbage from
// a site in no list raises no box.
TEST_F(ProgramTest, RefusesBlockedSitesAndRaisesNoBoxForStrangers)
{
    test::WriteFile(SettingsDirectory() / "black_list", "blocked.example\n");
    const std::uint16_t port = test::FreePort();
    Program program(m_interaction, {}, port);
    program.Start();
    ASSERT_TRUE(test::ServeUntil([&] { return program.Menu().StatusAction()->isChecked(); }));

    const struct
    {
        const char* Origin;
        bool Refused;
    } cases[] = {
        {"https://blocked.example.", true},
        {"https://Blocked.Example..", true},
        {"https://blocked.example", true},
        {"https://stranger.example", false},
        {"null", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Origin);
        ::testing::internal::CaptureStderr();
        const std::string outcome = test::WhileServing([&] {
            test::WebSocketTestClient client(port);
            if (!client.Upgrade({std::string("Origin: ") + c.Origin})) {
                return std::string("no upgrade");
            }
            client.SendText("job_events");
            client.SendBinary("<b>not a job</b>");
            // The reply to "job_events" first, unless the connection is refused.
            test::Frame frame = client.ReadFrame();
            if (frame.Code == test::Opcode::Text) {
                frame = client.ReadFrame();
            }
            if (frame.Code == test::Opcode::Close && frame.Payload.size() >= 2) {
                return "close " + std::to_string((static_cast<unsigned char>(frame.Payload[0]) << 8) |
                                                 static_cast<unsigned char>(frame.Payload[1]));
            }
            return frame.Payload;
        });
        const std::string log = ::testing::internal::GetCapturedStderr();
        if (c.Refused) {
            EXPECT_EQ(outcome, "close 403");
            EXPECT_NE(log.find(std::string(c.Origin) + " refused a connection: the site is on the block list"),
                      std::string::npos)
                << log;
        } else {
            EXPECT_EQ(outcome, R"({"event":"job","member":0,"message":"The received data is not valid.","printer":"",)"
                               R"("reason":"invalid-message","seq":1,"status":"failed"})");
            EXPECT_NE(log.find(std::string(c.Origin) + " dropped a message: not a valid print job"), std::string::npos)
                << log;
        }
    }
    EXPECT_TRUE(m_interaction.Messages.empty()) << m_interaction.Messages[0].Text.toStdString();
    EXPECT_TRUE(m_interaction.SiteQuestions.empty());
}

TEST_F(ProgramTest, JobsOfPagesGoToTheJobLogAndTheRecentJobsWindow)
{
    const std::uint16_t port = test::FreePort();
    Program program(m_interaction, {}, port);
    program.Start();
    ASSERT_TRUE(m_interaction.Messages.empty()) << m_interaction.Messages[0].Text.toStdString();
    const std::string authority = test::ReadFile(SettingsDirectory() / "ca/ca.cert");
    test::ServeUntil([&] { return program.Menu().StatusAction()->isChecked(); });

    // The scripted user blocks the unknown site when asked.
    testing::internal::CaptureStderr();
    const std::string outcome = test::WhileServing([&] {
        test::WebSocketTestClient client(port, {.TrustedCertificatePem = authority});
        if (!client.Upgrade({"Origin: http://localhost:8000"})) {
            return std::string("no upgrade");
        }
        client.SendText("job_events");
        static_cast<void>(client.ReadFrame());
        client.SendBinary(test::JobMessage("ticket", test::TargetBlock(4, "|127.0.0.1|9")));
        return client.ReadFrame().Payload;
    });
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(outcome.find(R"("status":"refused")"), std::string::npos) << outcome;
    // A refused job names the target as the page sent it, never what it resolved to.
    EXPECT_NE(log.find("localhost:8000 job for network |127.0.0.1|9 (6 bytes, copies 1) refused: "), std::string::npos)
        << log;
    const std::vector<JobLogEntry> entries = JobLog(SettingsDirectory()).Recent(10);
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].Status, "refused");

    program.Menu().RecentJobsAction()->trigger();
    ASSERT_NE(program.RecentJobs(), nullptr);
    EXPECT_TRUE(program.RecentJobs()->isVisible());
    ASSERT_EQ(program.RecentJobs()->Table()->rowCount(), 1);
    EXPECT_EQ(program.RecentJobs()->Table()->item(0, 1)->text(), "localhost:8000");
    EXPECT_EQ(program.RecentJobs()->ErrorText()->toPlainText(), QString::fromStdString(entries[0].Error));
}

TEST_F(ProgramTest, VaultThatCannotBeOpenedEndsStartUp)
{
    fs::create_directories(SettingsDirectory() / "ca/vault.db");
    Program program(m_interaction, {}, test::FreePort());
    program.Start();
    EXPECT_EQ(RunUntilExit(), 0);
    ASSERT_EQ(m_interaction.Messages.size(), 1U);
    EXPECT_EQ(m_interaction.Messages[0].Text,
              "Could not open the certificate vault. Please verify if another process is using it.");
    EXPECT_TRUE(program.Service() == nullptr || !program.Service()->IsRunning());
}

// The installation runs off the main thread: the menu item (and the window's
// button) is off until its report is shown.
TEST_F(ProgramTest, ReconfigureCertificatesReportsTheOutcome)
{
    Program program(m_interaction, {}, test::FreePort());
    const auto reconfigure = [&](std::size_t reports) {
        program.Menu().ReconfigureAction()->trigger();
        EXPECT_FALSE(program.Menu().ReconfigureAction()->isEnabled());
        EXPECT_TRUE(test::ServeUntil([&] { return m_interaction.Messages.size() == reports; }));
        EXPECT_TRUE(program.Menu().ReconfigureAction()->isEnabled());
    };
    reconfigure(1);  // no browser databases: nothing to do
    ASSERT_EQ(m_interaction.Messages.size(), 1U);
    EXPECT_EQ(m_interaction.Messages[0].Title, "Pellora");
    EXPECT_EQ(m_interaction.Messages[0].Icon, MessageIcon::Information);
    EXPECT_EQ(m_interaction.Messages[0].Text, "No browser certificate database was found. Start each browser once, "
                                              "then choose \"Reconfigure SSL Certificates...\" again.");

    // A database that is there but no certutil to fill it.
    test::MakeBrowserDatabase(m_home.Path(), test::kBrowserDatabasePlaces[0]);
    {
        test::TemporaryDirectory emptyPath;
        test::ScopedEnvironment noCertutil;
        noCertutil.Set("PATH", emptyPath.Path().string());
        reconfigure(2);
    }
    ASSERT_EQ(m_interaction.Messages.size(), 2U);
    EXPECT_EQ(m_interaction.Messages[1].Title, "Pellora - Error");
    EXPECT_EQ(m_interaction.Messages[1].Icon, MessageIcon::Error);
    EXPECT_TRUE(m_interaction.Messages[1].Text.startsWith("Error while trying to install certificates: "));

    reconfigure(3);
    ASSERT_EQ(m_interaction.Messages.size(), 3U);
    EXPECT_EQ(m_interaction.Messages[2].Icon, MessageIcon::Information);
    EXPECT_EQ(m_interaction.Messages[2].Text, "Chrome and Chromium: installed.\n"
                                              "Please restart any open browser window to apply the changes.");
}

// No menu step: the start that makes the vault fills every browser database
// it finds, and a browser that made its database since then gets the
// authority at the next start. The menu then names each database.
TEST_F(ProgramTest, StartsFillEveryBrowserDatabaseAndTheMenuNamesEach)
{
    using namespace std::chrono_literals;
    const std::span<const test::BrowserDatabasePlace> places = test::kBrowserDatabasePlaces;
    const test::BrowserDatabasePlace& later = places.back();  // a browser first started after Pellora
    for (const test::BrowserDatabasePlace& place : places.first(places.size() - 1)) {
        test::MakeBrowserDatabase(m_home.Path(), place);
    }
    const fs::path authority = SettingsDirectory() / "ca/ca.cert";
    const auto expectAllHoldIt = [&](std::span<const test::BrowserDatabasePlace> filled) {
        const std::string server = test::CertificateToPem(*OpenCertificateVault().Item(1).Certificate);
        for (const test::BrowserDatabasePlace& place : filled) {
            EXPECT_TRUE(test::HoldsAuthority(m_home.Path() / place.Directory, authority)) << place.Shown;
            EXPECT_TRUE(test::VerifiesLocalhostThrough(m_home.Path() / place.Directory, server)) << place.Shown;
        }
    };
    {
        Program program(m_interaction, {}, test::FreePort());
        program.Start();
        ASSERT_NE(program.StartTrust(), nullptr);
        ASSERT_TRUE(program.StartTrust()->WaitFor(60s));
        EXPECT_EQ(program.StartTrust()->Result().Report.size(), places.size() - 1);
        expectAllHoldIt(places.first(places.size() - 1));
        EXPECT_FALSE(fs::exists(m_home.Path() / later.Directory));
    }

    test::MakeBrowserDatabase(m_home.Path(), later);
    Program program(m_interaction, {}, test::FreePort());
    testing::internal::CaptureStderr();
    program.Start();
    ASSERT_NE(program.StartTrust(), nullptr);
    const bool ended = program.StartTrust()->WaitFor(60s);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ended);
    expectAllHoldIt(places);
    // Only what changed is logged.
    EXPECT_NE(log.find(std::string(later.Shown) + ": installed.\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("already"), std::string::npos) << log;

    program.Menu().ReconfigureAction()->trigger();
    ASSERT_TRUE(test::ServeUntil([&] { return !m_interaction.Messages.empty(); }, 60s));
    ASSERT_EQ(m_interaction.Messages.size(), 1U);
    QStringList lines;
    for (const test::BrowserDatabasePlace& place : places) {
        lines << QString::fromUtf8(place.Shown.data(), static_cast<qsizetype>(place.Shown.size())) +
                     ": already installed.";
    }
    EXPECT_EQ(m_interaction.Messages[0].Text, lines.join('\n'));
    EXPECT_EQ(m_interaction.Messages[0].Icon, MessageIcon::Information);
    expectAllHoldIt(places);
}

// The real program: the version verb prints and ends without a tray icon.
TEST(PlraProgramTest, VersionVerbPrintsTheVersion)
{
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"--version"}, {"-v"}, {"-version"}, {"--v"}, {"--version=x"}, {"--reinstall-certificates", "-v"}}) {
        const CommandResult result = RunCommand(PLRA_PATH, arguments);
        EXPECT_TRUE(result.Success) << arguments.front();
        EXPECT_EQ(result.Output, "1.0.1.0\n") << arguments.front();
    }
}
}  // namespace
}  // namespace pellora
