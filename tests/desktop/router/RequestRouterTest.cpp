/*
 * Drives a RequestRouter from the bytes of a job message to the printer and checks three results
 * side by side: the outcomes returned to the page, the boxes and questions put to a scripted user,
 * and the bytes that arrive at a private CUPS queue or a local listener. The fixture builds the
 * scheduler, listeners, settings and site lists anew for a test, and the message builders supply
 * single jobs, groups and zip archives. A job from a site in no list takes the next scripted
 * answer, so answers must be queued before the job is sent. The optional last argument of
 * JobMessageReceived is a connection number, under which the router remembers an answer and the
 * boxes already shown. Bytes reach the listeners from other threads or processes, so tests wait
 * for the expected amount before they compare contents.
 */
#include "desktop/router/RequestRouter.h"

#include <QApplication>
#include <QString>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <utility>
#include <vector>

#include "common/TempFiles.h"
#include "desktop/router/UserInteraction.h"
#include "desktop/service/WebSocketService.h"
#include "desktop/spool/JobLog.h"
#include "tests/support/CaptureListener.h"
#include "tests/support/FreePort.h"
#include "tests/support/JobMessageBuilder.h"
#include "tests/support/LocalhostTestCertificate.h"
#include "tests/support/MainThreadHandlers.h"
#include "tests/support/PrintedOutput.h"
#include "tests/support/PrivateCupsd.h"
#include "tests/support/ProcessTree.h"
#include "tests/support/QtApplication.h"
#include "tests/support/QtServe.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/ScriptedInteraction.h"
#include "tests/support/SiteListHome.h"
#include "tests/support/StalledPrinter.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/WebSocketTestClient.h"
#include "tests/support/ZipArchiveBuilder.h"
#include "tests/support/ZipBomb.h"

namespace pellora
{
// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// JobOutcome and outside the anonymous one below. A failed comparison then prints readable JSON;
// the two zeros merely fill the sequence and member numbers.
inline void PrintTo(const JobOutcome& outcome, std::ostream* out)
{
    *out << JobEventText(0, 0, outcome);
}

namespace
{
constexpr const char* kOrigin = "http://shop.example:8080";
constexpr const char* kSiteKey = "shop.example:8080";
// Both a box text and an outcome message. The fault behind it shows in the outcome's
// FailureReason, not in this text.
constexpr const char* kInvalidData = "The received data is not valid.";
constexpr const char* kRefused = "The request is invalid. The print job has been cancelled";
// A prefix: the text of the error follows directly after the line break, as in this prefix plus
// "No printers defined!".
constexpr const char* kUnhandled = "An error has occurred and the job was cancelled. Details:\r\n";

// The numbers go into the target block of a message, so they are spelled out and must not be
// renumbered. Tests that need an invalid target use 9, which is none of them.
enum Kind : std::uint8_t
{
    kDefault = 0,
    kInstalled = 1,
    kParallel = 2,
    kNetwork = 4,
    kDialog = 5,
};

// The router on its own, with the test's scheduler, site lists and user.
class RequestRouterTest : public test::SiteListHome
{
protected:
    // All members, the router included, are constructed before this body runs. TEMP and the
    // settings file are therefore set after the router exists, and they take effect only where
    // they are read later, when a job arrives.
    RequestRouterTest()
    {
        // The private folder for job files goes into TEMP.
        m_temporaryFiles.Set("TEMP", m_temp.Path().string()).Unset("XDG_RUNTIME_DIR");
        // The two pointers are for reading what a queue received; the fixture does not delete
        // them.
        m_receipt = &m_cups.AddCaptureQueue("Receipt");
        // The mixed case, dash, underscore and dot matter: printer names have to match exactly,
        // and several tests send the name in another case to get a printer that counts as not
        // installed.
        m_label = &m_cups.AddCaptureQueue("Label-1_x.y");
        // A kDefault target names no printer, so this choice is what sends such jobs to Receipt
        // throughout the tests.
        m_cups.SetDefault("Receipt");
        // The test's network printer listens on a port of the system's
        // choosing; the settings value makes it a printer port.
        test::WriteFile(SettingsDirectory() / "plra.config", "<CONFIG NetworkPrinterPorts=\"9100-9109," +
                                                                 std::to_string(m_printer.Port()) + "," +
                                                                 std::to_string(m_stalled.Port()) + "\"/>\n");
    }

    // Replaces the whole allow list but leaves the block list as it is. A test that changes sides
    // has to empty the other list itself.
    void Allow() const { test::WriteFile(WhiteList(), std::string(kSiteKey) + "\n"); }
    void Block() const { test::WriteFile(BlackList(), std::string(kSiteKey) + "\n"); }

    [[nodiscard]] std::string NetworkTarget() const
    {
        return test::TargetBlock(kNetwork, "|127.0.0.1|" + std::to_string(m_printer.Port()));
    }
    // The printer a network job's outcome names.
    [[nodiscard]] std::string NetworkPrinter() const { return "127.0.0.1:" + std::to_string(m_printer.Port()); }

    // What the program left in its temporary directory (TEMP), recursively:
    // in its private folder for job files, and beside that folder.
    [[nodiscard]] std::vector<std::string> TemporaryNames() const
    {
        // Two directory levels may stay behind after a job: the one computed here and the one
        // above it. Anything else below TEMP counts as left over, inside them or beside them.
        const std::filesystem::path jobs = std::filesystem::path(GetPrivateTempDirectory()).parent_path();
        std::vector<std::string> names = test::NamesBelow(m_temp.Path());
        // The names are relative to m_temp, so they are joined to it and compared as full paths. A
        // leftover elsewhere that merely has the same last name as one of the two folders is still
        // reported.
        std::erase_if(names, [&](const std::string& name) {
            return m_temp / name == jobs || m_temp / name == jobs.parent_path();
        });
        return names;
    }

    // Reduces the recorded boxes to their texts, so that one comparison checks their number, order
    // and wording together.
    [[nodiscard]] std::vector<QString> MessageTexts() const
    {
        std::vector<QString> texts;
        for (const auto& message : m_interaction.Messages) {
            texts.push_back(message.Text);
        }
        return texts;
    }

    // Members are constructed in the order they are declared, which is why the application comes
    // first. Moving a line in this list can change what exists when a later member starts.
    QApplication& m_application = test::EnsureApplication();  // before any printing
    test::TemporaryDirectory m_outside;                       // made before TEMP changes, so not inside it
    test::TemporaryDirectory m_temp;
    test::ScopedEnvironment m_temporaryFiles;
    test::PrivateCupsd m_cups;
    test::CaptureListener* m_receipt = nullptr;
    test::CaptureListener* m_label = nullptr;
    test::CaptureListener m_printer;  // a network printer
    // It accepts a connection, but a large job sent to it does not finish. Its port is in the
    // settings value too, or jobs for it would be refused before they connect.
    test::StalledPrinter m_stalled;   // one out of labels
    // Plays the user. SiteAnswers are taken in order, one for a question; PrinterAnswer is the
    // printer picked in the dialog, and leaving it unset cancels the dialog. What was shown or
    // asked is recorded in Messages, SiteQuestions and PrinterQuestions.
    test::ScriptedInteraction m_interaction;
    // Declared last because it works with m_interaction, and so destroyed first, while the
    // scripted user, the listeners and the scheduler still exist.
    RequestRouter m_router{m_interaction};
};

// A request has to match a command exactly: "get_printers" lists the queues, while "GET_PRINTERS"
// and " get_printers" get the same plain "OK" as unknown or empty text. None of them raises a box.
TEST_F(RequestRouterTest, AnswersTextRequests)
{
    const struct
    {
        std::string Request;
        std::string Reply;
    } cases[] = {
        {"update", "OK"},
        {"about", "1.0.1.0"},
        {"get_printers", "Receipt|Label-1_x.y"},
        {"get_printers_json",
         R"({"printers":[{"default":true,"name":"Receipt"},{"default":false,"name":"Label-1_x.y"}],"scheduler":"ok"})"},
        {"GET_PRINTERS", "OK"},
        {" get_printers", "OK"},
        {"anything else", "OK"},
        {"", "OK"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(m_router.TextRequestReceived(c.Request, kOrigin), c.Reply) << c.Request;
    }
    EXPECT_TRUE(m_interaction.Messages.empty());
}

// Text requests on the sessions' threads while a job waits on the main thread
// for its site's question: a page polling the bridge gets its answers while
// another page's question is open, and the job behind the question prints
// once it is answered.
TEST_F(RequestRouterTest, AnswersTextRequestsWhileAnotherPagesQuestionIsOpen)
{
    using namespace std::chrono_literals;
    // Declared before the service whose handler fills it through a reference. It is read only
    // after the service has stopped.
    std::vector<JobOutcome> outcomes;
    const test::MainThreadHandlers mainThread;
    ServiceHandlers handlers;
    // Passed without a router object and without the mainThread wrapper used for binary messages
    // below, so a text request does not have to wait for the thread that holds the open question.
    handlers.TextRequest = &RequestRouter::TextRequestReceived;
    handlers.BinaryRequest = mainThread.Binary(
        [this, &outcomes](std::string_view bytes, const std::string& origin, std::uint64_t, std::uint64_t) {
            outcomes = m_router.JobMessageReceived(bytes, origin);
            // Sends nothing back for the job, so the next frame the asking page reads is the reply
            // to its "update".
            return std::vector<std::string>{};
        });
    // The two flags are atomic because the main thread and the clients' thread pass them to each
    // other. polledWhileOpen can be a plain bool: it is written and read on the main thread.
    std::atomic<bool> questionOpen = false;
    std::atomic<bool> polled = false;
    bool polledWhileOpen = false;
    m_interaction.WhileAsked = [&] {
        questionOpen = true;
        // Keeps serving events inside the question, as an open dialog would, until the other page
        // has its answers. It gives up after 10 seconds, and the false it then returns fails the
        // check at the end instead of hanging the test.
        polledWhileOpen = test::ServeUntil([&] { return polled.load(); }, 10s);
    };
    // The first value is Allow or Block, the second whether to remember the answer in the site
    // lists. Here the site may print, but nothing is written down.
    m_interaction.SiteAnswers.push_back({true, false});
    const std::uint16_t port = test::FreePort();
    WebSocketService service(std::move(handlers), port);
    service.Start(test::StoreWith(test::SharedLocalhostTestCertificate()));
    // The clients connect straight away, so the port has to be listening before they are created.
    ASSERT_TRUE(test::ServeUntil([&] { return service.Status() == ServiceStatus::Listening; }));

    test::WebSocketTestClient::Options trusting;
    trusting.TrustedCertificatePem = test::CertificateToPem(*test::SharedLocalhostTestCertificate().Certificate);
    // The clients block while they wait for a frame. They run beside the serving loop, because the
    // main thread has to stay free to run the job and its question.
    test::WhileServing([&] {
        test::WebSocketTestClient asking(port, trusting);
        test::WebSocketTestClient polling(port, trusting);
        EXPECT_TRUE(asking.Upgrade({std::string("Origin: ") + kOrigin}));
        // A different origin, so that the text requests come from another site than the one being
        // asked about.
        EXPECT_TRUE(polling.Upgrade({"Origin: https://poller.example"}));
        asking.SendBinary(test::JobMessage("ticket", test::TargetBlock(kInstalled, "Label-1_x.y")));
        // Polling may start only once the question is open; replies received earlier would pass
        // without proving anything.
        test::WaitUntil([&] { return questionOpen.load(); }, 10s);
        EXPECT_TRUE(questionOpen);
        for (const auto& [request, reply] :
             {std::pair{"about", "1.0.1.0"}, std::pair{"get_printers", "Receipt|Label-1_x.y"},
              std::pair{"update", "OK"}}) {
            // The reply is read before the next request goes out, so that a reply can be matched
            // to its request.
            polling.SendText(request);
            EXPECT_EQ(polling.ReadFrame().Payload, reply) << request;
        }
        // Ends the wait inside the question. Only now does the scripted answer take effect and the
        // job go on to print.
        polled = true;
        // Answered after the job, so the job is done once the reply is here.
        asking.SendText("update");
        EXPECT_EQ(asking.ReadFrame().Payload, "OK");
    });
    EXPECT_TRUE(service.Stop());
    EXPECT_TRUE(polledWhileOpen);
    EXPECT_EQ(outcomes, (std::vector<JobOutcome>{{JobStatus::Printed, "", "Label-1_x.y"}}));
    // One question in all: the job raised it, and the text requests of the unlisted polling site
    // raised none.
    ASSERT_EQ(m_interaction.SiteQuestions.size(), 1U);
    ASSERT_TRUE(m_label->WaitForBytes(6));
    EXPECT_EQ(m_label->AllBytes(), "ticket");
}

// Also shows that print data is binary: a zero byte and 0xFF have to arrive unchanged, and the
// copies prefix must not be printed.
TEST_F(RequestRouterTest, AllowedSitePrintsWithoutAQuestion)
{
    Allow();
    // The length is given because the text contains a zero byte: escape, "@", five letters, 0x00
    // and 0xFF make 9 bytes. Without it the string would end after "label".
    const std::string data("\x1b@label\x00\xff", 9);
    const std::vector<JobOutcome> outcomes = m_router.JobMessageReceived(
        test::JobMessage("PCC=2|" + data, test::TargetBlock(kInstalled, "Label-1_x.y")), kOrigin);
    EXPECT_EQ(outcomes, (std::vector<JobOutcome>{{JobStatus::Printed, "", "Label-1_x.y"}}));
    EXPECT_TRUE(m_interaction.SiteQuestions.empty());
    // The streamed part is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(m_interaction.Messages.empty()) << MessageTexts().front().toStdString();
    // Two copies of 9 bytes arrive as one run of 18, the data twice in a row.
    ASSERT_TRUE(m_label->WaitForBytes(2 * data.size()));
    EXPECT_EQ(m_label->AllBytes(), data + data);
}

// Sends the same job twice without a connection number, so the first answer is not remembered and
// the site is asked again.
TEST_F(RequestRouterTest, UnknownSiteIsAskedAndItsAnswerDecides)
{
    const std::string job = test::JobMessage("ticket", NetworkTarget());

    m_interaction.SiteAnswers.push_back({true, false});
    EXPECT_EQ(m_router.JobMessageReceived(job, kOrigin),
              (std::vector<JobOutcome>{{JobStatus::Printed, "", NetworkPrinter()}}));
    ASSERT_EQ(m_interaction.SiteQuestions.size(), 1U);
    EXPECT_EQ(m_interaction.SiteQuestions[0].SiteText, kSiteKey);
    // Waits for the first job to arrive, so that the count at the end really shows that the second
    // one added nothing.
    ASSERT_TRUE(m_printer.WaitForConnections(1));

    m_interaction.SiteAnswers.push_back({false, false});
    // SiteRefused marks a refusal by the user's answer; a refusal by a list carries SiteBlocked.
    // The text is the same for both.
    EXPECT_EQ(m_router.JobMessageReceived(job, kOrigin),
              (std::vector<JobOutcome>{{JobStatus::Refused, kRefused, "", FailureReason::SiteRefused}}));
    EXPECT_EQ(m_interaction.SiteQuestions.size(), 2U);
    EXPECT_EQ(MessageTexts(), std::vector<QString>{kRefused});
    EXPECT_EQ(m_printer.AcceptedCount(), 1U);
}

// The block list decides alone: no question is asked, the reason is SiteBlocked, and the user
// still gets the box with the error icon.
TEST_F(RequestRouterTest, BlockedSiteIsRefusedWithoutAQuestion)
{
    Block();
    EXPECT_EQ(m_router.JobMessageReceived(test::JobMessage("ticket", NetworkTarget()), kOrigin),
              (std::vector<JobOutcome>{{JobStatus::Refused, kRefused, "", FailureReason::SiteBlocked}}));
    EXPECT_TRUE(m_interaction.SiteQuestions.empty());
    ASSERT_EQ(m_interaction.Messages.size(), 1U);
    EXPECT_EQ(m_interaction.Messages[0].Title, "Pellora - Error");
    EXPECT_EQ(m_interaction.Messages[0].Icon, MessageIcon::Error);
    EXPECT_EQ(m_interaction.Messages[0].Text, kRefused);
    EXPECT_EQ(m_printer.AcceptedCount(), 0U);
}

// The order of decision is system policy, then the user's list, then the question. No answers are
// queued here, and the test ends by checking that no question came up in any of the three cases.
TEST_F(RequestRouterTest, SystemPolicyDecidesBeforeTheUserAndTheQuestion)
{
    // The three texts are the contents of the policy directory's files, where an empty string
    // makes an empty file. UserAllows puts the site on the user's own allow list as well, which
    // must not outweigh the system's block.
    struct Case
    {
        const char* Name;
        const char* SystemAllow;
        const char* SystemBlock;
        const char* Policy;
        bool UserAllows;
        JobStatus Status;
    };
    // The cases hold pointers into this string, so it must outlive them and must not be changed.
    const std::string key = std::string(kSiteKey) + "\n";
    const Case cases[] = {
        {"system allow", key.c_str(), "", "", false, JobStatus::Printed},
        {"system block over the user's allow", "", key.c_str(), "", true, JobStatus::Refused},
        {"kiosk", "", "", R"(<CONFIG><AskUnknownSites Value="False" Locked="True"/></CONFIG>)", false,
         JobStatus::Refused},
    };
    std::size_t printed = 0;
    for (const Case& c : cases) {
        // A directory of its own for a case, so that no policy file carries over from the one
        // before.
        const test::TemporaryDirectory policy;
        test::WriteFile(policy / "white_list", c.SystemAllow);
        test::WriteFile(policy / "black_list", c.SystemBlock);
        test::WriteFile(policy / "policy.conf", c.Policy);
        // Written in all cases, with an empty text where the user does not allow the site;
        // otherwise the list from the second case would still hold in the third.
        test::WriteFile(WhiteList(), c.UserAllows ? key : "");
        m_interaction.Messages.clear();
        // The fixture's router uses the default policy directory, so the case needs its own
        // router. It is created after the policy files are written, so it finds them whenever it
        // reads them.
        RequestRouter router(m_interaction, policy.Path());
        const std::vector<JobOutcome> outcomes =
            router.JobMessageReceived(test::JobMessage("ticket", NetworkTarget()), kOrigin);
        ASSERT_EQ(outcomes.size(), 1U) << c.Name;
        EXPECT_EQ(outcomes[0].Status, c.Status) << c.Name;
        // Counts the expected prints rather than the actual ones: one for "system allow", none for
        // the other two. The listener is compared with this sum after the loop.
        printed += c.Status == JobStatus::Printed ? 1 : 0;
        EXPECT_EQ(MessageTexts(),
                  c.Status == JobStatus::Printed ? std::vector<QString>{} : std::vector<QString>{kRefused})
            << c.Name;
    }
    EXPECT_TRUE(m_interaction.SiteQuestions.empty());
    ASSERT_TRUE(m_printer.WaitForConnections(printed));
    EXPECT_EQ(m_printer.AcceptedCount(), printed);
}

// The site is allowed, so failures are shown rather than dropped. The box and the outcome must
// carry the same text, and a case must raise exactly one box.
TEST_F(RequestRouterTest, ReportsEachFailureInItsOwnBox)
{
    Allow();
    // "receipt" in lower case is a printer that is not installed. "PCC=|x" gives an empty number
    // of copies, which explains the pair of quotes in its error text. Data that starts with the
    // zip signature is treated as an archive, so a signature followed by "rest" fails while
    // unpacking instead of printing as raw data.
    const struct
    {
        const char* Description;
        std::string Message;
        QString Text;
    } cases[] = {
        {"not a job", std::string("cpj\x07rest", 8), kInvalidData},
        {"one byte", "c", kInvalidData},
        {"unknown printer", test::JobMessage("x", test::TargetBlock(kInstalled, "receipt")), kInvalidData},
        // The target is judged before the print data.
        {"unknown printer, copies not a number", test::JobMessage("PCC=|x", test::TargetBlock(kInstalled, "receipt")),
         kInvalidData},
        {"copies not a number", test::JobMessage("PCC=|x", test::TargetBlock(kDefault)),
         "An error has occurred and the job was cancelled. Details:\r\n\"\" is an invalid integer"},
        {"parallel port", test::JobMessage("x", test::TargetBlock(kParallel, "LPT1")),
         "Direct printing to LPT port is not supported. Use CUPS to install the LPT printer and then specify "
         "the assigned printer name instead of the LPT port number."},
        {"not a zip archive", test::JobMessage(test::kZipSignatureBytes + "rest", test::TargetBlock(kDefault)),
         QString(kUnhandled) + "The documents to print could not be unpacked: Not a zip archive"},
        {"file job to a network printer", test::JobMessage(test::BuildZip({{"1,1,a.txt", "a"}}), NetworkTarget()),
         "Documents and pictures cannot be printed directly to a network printer. Use CUPS to install the network "
         "printer and then specify the assigned printer name instead of its address."},
    };
    for (const auto& c : cases) {
        // The checks below look at the first box, so the box of the previous case has to go.
        m_interaction.Messages.clear();
        const std::vector<JobOutcome> outcomes = m_router.JobMessageReceived(c.Message, kOrigin);
        ASSERT_EQ(outcomes.size(), 1U) << c.Description;
        EXPECT_EQ(outcomes[0].Status, JobStatus::Failed) << c.Description;
        EXPECT_EQ(outcomes[0].Message, c.Text.toStdString()) << c.Description;
        ASSERT_EQ(m_interaction.Messages.size(), 1U) << c.Description;
        EXPECT_EQ(m_interaction.Messages[0].Text, c.Text) << c.Description;
        EXPECT_EQ(m_interaction.Messages[0].Title, "Pellora - Error") << c.Description;
    }
    EXPECT_TRUE(m_interaction.SiteQuestions.empty());
}

// Any page can send anything: a message that is not a valid job raises a box
// only for a site on the allow list; from any other it is dropped with one
// log line, without a question or a box.
TEST_F(RequestRouterTest, MessageThatIsNoValidJobRaisesNoBoxUnlessTheSiteIsAllowed)
{
    const std::string raw = test::TargetBlock(kDefault);
    // The table is used twice: first for a site that may not print, where nothing at all may be
    // shown, and then for the allowed site, where the box appears.
    const struct
    {
        const char* Description;
        std::string Message;
        // The number of outcomes the page gets. A group whose count runs past its end cannot be
        // split into members and gives one; a readable group of two gives two, even though only
        // one member is malformed.
        std::size_t Outcomes;
        // False just for the group without members, which is still reported as failed to the page
        // but gives the user nothing to see.
        bool BoxWhenAllowed = true;
    } cases[] = {
        {"not a job", std::string("cpj\x07rest", 8), 1},
        {"markup", "<a href=\"https://x.example\">update</a>", 1},
        {"empty", "", 1},
        {"job lengths past the end", test::kJobMagicBytes + test::JobBodyWithLengths(5, 50, "abc"), 1},
        {"no valid target", test::JobMessage("x", test::TargetBlock(9)), 1},
        // Copies that are no number make the job invalid whether its printer
        // is installed or not, so the drop tells nothing about the printers.
        {"copies not a number, installed printer",
         test::JobMessage("PCC=|x", test::TargetBlock(kInstalled, "Label-1_x.y")), 1},
        {"copies not a number, no such printer", test::JobMessage("PCC=|x", test::TargetBlock(kInstalled, "receipt")),
         1},
        {"group count past the end", test::GroupMessageWithCount(3, {test::GroupMember("a", raw)}), 1},
        // Allowed, an empty group is nothing to print and nothing to show.
        {"group without members", test::GroupMessageWithCount(0, {}), 1, false},
        {"group with one malformed member",
         test::GroupMessage({test::GroupMember("a", raw), test::GroupMember("PCC=|x", raw)}), 2},
    };
    // The first pass has the site in no list, the second on the block list. The order matters,
    // because nothing inside the loop takes the site off the list again.
    for (const bool blocked : {false, true}) {
        if (blocked) {
            Block();
        }
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.Description) + (blocked ? ", blocked site" : ", site in no list"));
            ::testing::internal::CaptureStderr();
            const std::vector<JobOutcome> outcomes = m_router.JobMessageReceived(c.Message, kOrigin, 1);
            const std::string log = ::testing::internal::GetCapturedStderr();
            // On the blocked pass the reason is still InvalidMessage and not SiteBlocked: a
            // message is checked for being a job before the site lists decide about it.
            EXPECT_EQ(outcomes, std::vector<JobOutcome>(
                                    c.Outcomes, {JobStatus::Failed, kInvalidData, "", FailureReason::InvalidMessage}));
            EXPECT_TRUE(m_interaction.Messages.empty());
            EXPECT_TRUE(m_interaction.SiteQuestions.empty());
            // One line at most: drops of one site share a line a second.
            EXPECT_LE(std::count(log.begin(), log.end(), '\n'), 1) << log;
            // An empty log is correct as well: a drop that follows another within the second
            // writes nothing itself and is counted in a later line.
            if (!log.empty()) {
                EXPECT_NE(log.find(std::string(kOrigin) + " dropped a message: not a valid print job"),
                          std::string::npos)
                    << log;
            }
        }
    }
    // Both queues together must still be untouched after the two passes.
    EXPECT_EQ(m_label->AcceptedCount() + m_receipt->AcceptedCount(), 0U);

    // Allowed, the same messages are shown as before.
    test::WriteFile(BlackList(), "");
    Allow();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Description) + ", allowed site");
        m_interaction.Messages.clear();
        m_router.JobMessageReceived(c.Message, kOrigin, 1);
        EXPECT_EQ(m_interaction.Messages.size(), c.BoxWhenAllowed ? 1U : 0U);
    }
    EXPECT_TRUE(m_interaction.SiteQuestions.empty());
}

// The target is resolved before the site is asked, but a job for a printer
// that is not installed is only reported as not valid once the site may
// print: how its message is handled before the question must not tell a page
// which printers are installed.
TEST_F(RequestRouterTest, PrinterThatIsNotInstalledIsReportedOnlyOnceTheSiteMayPrint)
{
    // The first job takes Allow and the second Block, so the same message is seen from both sides
    // of the question.
    m_interaction.SiteAnswers.push_back({true, false});
    m_interaction.SiteAnswers.push_back({false, false});
    const std::string unknownPrinter = test::JobMessage("x", test::TargetBlock(kInstalled, "receipt"));
    m_router.JobMessageReceived(unknownPrinter, kOrigin);
    m_router.JobMessageReceived(unknownPrinter, kOrigin);
    // Two questions, because both jobs came without a connection number. The missing printer did
    // not stop the second job from being asked about.
    EXPECT_EQ(m_interaction.SiteQuestions.size(), 2U);
    // Allowed, the job fails for its printer. Blocked, it gets the ordinary refusal, the same as a
    // job for an installed printer.
    EXPECT_EQ(MessageTexts(), (std::vector<QString>{kInvalidData, kRefused}));
}

// Once the user answered Block, the connection's later jobs are refused
// without a question or a box; another connection of the site is asked again.
// The user's answer holds for the rest of the connection, Allow as Block; a
// new connection is asked again, and the lists still come first.
TEST_F(RequestRouterTest, AnAnswerHoldsForTheRestOfItsConnection)
{
    // One message serves the whole test. What changes is the connection number, the queued answer
    // and the site lists.
    const std::string job = test::JobMessage("ticket", NetworkTarget());
    const std::vector<JobOutcome> refused{{JobStatus::Refused, kRefused, "", FailureReason::SiteRefused}};

    m_interaction.SiteAnswers.push_back({false, false});
    // The last argument is the connection number. The Block given here is kept under 7.
    EXPECT_EQ(m_router.JobMessageReceived(job, kOrigin, 7), refused);
    EXPECT_EQ(m_interaction.SiteQuestions.size(), 1U);
    EXPECT_EQ(MessageTexts(), std::vector<QString>{kRefused});

    // No answers are queued for these repeats; the refusal has to come from what was remembered
    // for connection 7.
    for (int again = 0; again < 3; ++again) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(m_router.JobMessageReceived(job, kOrigin, 7), refused);
        const std::string log = ::testing::internal::GetCapturedStderr();
        // At most a line a second for the site: the refusals in between are
        // counted in its next line.
        EXPECT_LE(std::count(log.begin(), log.end(), '\n'), 1) << log;
        // A refusal within a second of the last logged one writes no line, so the text can be
        // checked only if there is one.
        if (!log.empty()) {
            EXPECT_NE(
                log.find(std::string(kOrigin) + " refused a print job: the user blocked the site on this connection"),
                std::string::npos)
                << log;
        }
    }
    EXPECT_EQ(m_interaction.SiteQuestions.size(), 1U);
    EXPECT_EQ(MessageTexts(), std::vector<QString>{kRefused});

    // Another connection is asked; allowed without remembering, its later
    // jobs print without a question, and the blocked one stays blocked.
    // Without a connection number nothing is remembered.
    const std::vector<JobOutcome> printed{{JobStatus::Printed, "", NetworkPrinter()}};
    // Allow without remembering in the lists: it holds for connection 8 alone, which needs a
    // single answer for its two jobs.
    m_interaction.SiteAnswers.push_back({true, false});
    EXPECT_EQ(m_router.JobMessageReceived(job, kOrigin, 8), printed);
    EXPECT_EQ(m_router.JobMessageReceived(job, kOrigin, 8), printed);
    // The Allow on connection 8 leaves the Block on connection 7 in force, although both come from
    // the same site.
    EXPECT_EQ(m_router.JobMessageReceived(job, kOrigin, 7), refused);
    EXPECT_EQ(m_interaction.SiteQuestions.size(), 2U);
    // Two answers for the two jobs below: without a connection number the second job is asked
    // about again, which brings the questions from 2 to 4.
    m_interaction.SiteAnswers.push_back({false, false});
    m_interaction.SiteAnswers.push_back({false, false});
    m_router.JobMessageReceived(job, kOrigin);
    m_router.JobMessageReceived(job, kOrigin);
    EXPECT_EQ(m_interaction.SiteQuestions.size(), 4U);
    // Two prints so far, both from connection 8. The refused jobs must not have opened a
    // connection to the printer.
    ASSERT_TRUE(m_printer.WaitForConnections(2));
    EXPECT_EQ(m_printer.AcceptedCount(), 2U);

    // A site the user allows for good prints on the blocked connection too.
    Allow();
    // The allow list is consulted before the remembered answer, so it overrides the Block on
    // connection 7.
    EXPECT_EQ(m_router.JobMessageReceived(job, kOrigin, 7), printed);
    EXPECT_EQ(m_interaction.SiteQuestions.size(), 4U);

    // Put on the block list meanwhile, the site is refused on the connection
    // allowed before.
    test::WriteFile(WhiteList(), "");
    Block();
    // The same order the other way round: the block list overrides the Allow remembered for
    // connection 8. The reason SiteBlocked shows that the list decided and not an answer.
    EXPECT_EQ(m_router.JobMessageReceived(job, kOrigin, 8),
              (std::vector<JobOutcome>{{JobStatus::Refused, kRefused, "", FailureReason::SiteBlocked}}));
    EXPECT_EQ(m_interaction.SiteQuestions.size(), 4U);
}

// An origin whose port is no number names no site to ask about: its jobs are
// refused quietly rather than with an error box.
TEST_F(RequestRouterTest, OriginThatNamesNoSiteIsRefusedWithoutABox)
{
    // The port part is the word "http", so no site key can be formed from this origin.
    const std::vector<JobOutcome> outcomes =
        m_router.JobMessageReceived(test::JobMessage("ticket", NetworkTarget()), "https://shop.example:http", 1);
    // The reason is SiteRefused although nobody was asked. The refusal text reaches the page, but
    // no box appears.
    EXPECT_EQ(outcomes, (std::vector<JobOutcome>{{JobStatus::Refused, kRefused, "", FailureReason::SiteRefused}}));
    EXPECT_TRUE(m_interaction.SiteQuestions.empty());
    EXPECT_TRUE(m_interaction.Messages.empty());
}

// The page's outcome names a network printer as the box does: an IPv6
// address in brackets, so that its port cannot be read as part of it.
TEST_F(RequestRouterTest, NetworkPrinterIsNamedWithItsAddressInBrackets)
{
    Allow();
    // Port 25 is outside 9100-9109, so the job ends before anything is sent. The outcome names the
    // printer all the same, which is what this test needs.
    const std::vector<JobOutcome> outcomes =
        m_router.JobMessageReceived(test::JobMessage("x", test::TargetBlock(kNetwork, "|::1|25")), kOrigin);
    ASSERT_EQ(outcomes.size(), 1U);
    EXPECT_EQ(outcomes[0].Printer, "[::1]:25");
    EXPECT_EQ(outcomes[0].Reason, FailureReason::NetworkPortNotAllowed);
}

// The error text stands by itself in the box, without the "An error has occurred" lead-in that
// other failures get.
TEST_F(RequestRouterTest, NetworkPrinterFailureShowsTheErrorItself)
{
    Allow();
    // Its port is not added to the settings value, so the expected reason is NetworkPortNotAllowed
    // rather than a failed connection.
    const test::RefusingPort refusing;
    const std::vector<JobOutcome> outcomes = m_router.JobMessageReceived(
        test::JobMessage("x", test::TargetBlock(kNetwork, "|127.0.0.1|" + std::to_string(refusing.Port()))), kOrigin);
    // A hard stop, because the next comparison reads the first box.
    ASSERT_EQ(m_interaction.Messages.size(), 1U);
    // The expected message is taken from the box itself. The comparison thus proves that page and
    // user get the same text without fixing its wording here.
    EXPECT_EQ(outcomes, (std::vector<JobOutcome>{{JobStatus::Failed, m_interaction.Messages[0].Text.toStdString(),
                                                  "127.0.0.1:" + std::to_string(refusing.Port()),
                                                  FailureReason::NetworkPortNotAllowed}}));
    EXPECT_FALSE(m_interaction.Messages[0].Text.startsWith("An error has occurred"));
    EXPECT_FALSE(m_interaction.Messages[0].Text.isEmpty());
}

// Raw and file jobs both need a temporary file, but they fail with different texts: the raw job's
// stands alone, the file job's follows the general lead-in.
TEST_F(RequestRouterTest, UnwritableTemporaryDirectoryCancelsRawAndFileJobs)
{
    Allow();
    // Lies over the fixture's TEMP setting for this test only.
    test::ScopedEnvironment unwritable;
    // The parent exists but "missing" does not, so no file can be created below it. The last check
    // makes sure that the program did not create the folder on its own.
    unwritable.Set("TEMP", (m_outside / "missing").string());
    const std::string target = test::TargetBlock(kDefault);
    m_router.JobMessageReceived(test::JobMessage("raw", target), kOrigin);
    m_router.JobMessageReceived(test::JobMessage(test::BuildZip({{"1,1,a.txt", "a"}}), target), kOrigin);
    EXPECT_EQ(MessageTexts(), (std::vector<QString>{
                                  "PLRA could not create the temporary file to print. Cancelling job",
                                  QString(kUnhandled) + "PLRA could not store the documents to print. Cancelling job",
                              }));
    EXPECT_TRUE(test::CupsJobs("Receipt").empty());
    EXPECT_FALSE(std::filesystem::exists(m_outside / "missing"));
}

// A failed conversion is a fault of one member. A badly named file or an unreadable number of
// copies, by contrast, cancels the whole group in other tests.
TEST_F(RequestRouterTest, GroupMemberThatNeedsMissingLibreOfficeFailsAloneAndTheOthersPrint)
{
    Allow();
    const std::string target = NetworkTarget();
    const std::string group = test::GroupMessage({
        test::GroupMember("first", target),
        test::GroupMember(test::BuildZip({{"1,1,letter.odt", test::OdtBytes("x")}}), test::TargetBlock(kDefault)),
        test::GroupMember("third", target),
    });
    // An empty directory as the whole PATH hides LibreOffice even where it is installed. The
    // members that have to print go to the network printer and manage without it.
    const test::TemporaryDirectory emptyPath;
    test::ScopedEnvironment withoutLibreOffice;
    withoutLibreOffice.Set("PATH", emptyPath.Path().string());
    // The outcomes stand in the order of the members. The failed one still names "Receipt",
    // because its default target had been resolved before the conversion was tried.
    EXPECT_EQ(m_router.JobMessageReceived(group, kOrigin),
              (std::vector<JobOutcome>{
                  {JobStatus::Printed, "", NetworkPrinter()},
                  {JobStatus::Failed, "LibreOffice software is required for printing this kind of document.", "Receipt",
                   FailureReason::ConversionFailed},
                  {JobStatus::Printed, "", NetworkPrinter()},
              }));
    EXPECT_EQ(MessageTexts(), std::vector<QString>{"LibreOffice software is required for printing this kind of "
                                                   "document."});
    ASSERT_TRUE(m_printer.WaitForConnections(2));
    // A job arrives as one connection, so the list also shows that the two remaining members kept
    // their order.
    EXPECT_EQ(m_printer.Connections(), (std::vector<std::string>{"first", "third"}));
    EXPECT_TRUE(test::CupsJobs("Receipt").empty());
}

// Cancelling is the user's own choice and not a fault: the outcome is Cancelled, and the box has
// the information icon and the plain title instead of the error ones.
TEST_F(RequestRouterTest, PrintDialogChoosesThePrinterOrCancels)
{
    Allow();
    // The name in a dialog target has no effect; the printer comes from the dialog alone.
    const std::string job = test::JobMessage("dialog job", test::TargetBlock(kDialog, "ignored"));

    // No PrinterAnswer has been set yet, which stands for closing the dialog without a choice.
    EXPECT_EQ(m_router.JobMessageReceived(job, kOrigin),
              (std::vector<JobOutcome>{{JobStatus::Cancelled, "The print job was cancelled by the user.", "",
                                        FailureReason::DialogCancelled}}));
    ASSERT_EQ(m_interaction.Messages.size(), 1U);
    EXPECT_EQ(m_interaction.Messages[0].Title, "Pellora");
    EXPECT_EQ(m_interaction.Messages[0].Icon, MessageIcon::Information);
    EXPECT_EQ(m_interaction.Messages[0].Text, "The print job was cancelled by the user.");

    m_interaction.Messages.clear();
    m_interaction.PrinterAnswer = QString("Label-1_x.y");
    EXPECT_EQ(m_router.JobMessageReceived(job, kOrigin),
              (std::vector<JobOutcome>{{JobStatus::Printed, "", "Label-1_x.y"}}));
    EXPECT_TRUE(m_interaction.Messages.empty());
    ASSERT_TRUE(m_label->WaitForBytes(10));
    EXPECT_EQ(m_label->AllBytes(), "dialog job");
}

// An invalid target fails just its own member. The two around it print, and one box reports the
// bad one.
TEST_F(RequestRouterTest, GroupPrintsEveryValidMemberAndReportsTheInvalidOnce)
{
    Allow();
    const std::string target = NetworkTarget();
    // The middle member has the target kind 9, which no printer type uses. Its print data is fine,
    // so the fault lies in the target alone.
    const std::string group =
        test::GroupMessage({test::GroupMember("first", target), test::GroupMember("second", test::TargetBlock(9)),
                            test::GroupMember("third", target)});
    EXPECT_EQ(m_router.JobMessageReceived(group, kOrigin),
              (std::vector<JobOutcome>{
                  {JobStatus::Printed, "", NetworkPrinter()},
                  {JobStatus::Failed, kInvalidData, "", FailureReason::InvalidMessage},
                  {JobStatus::Printed, "", NetworkPrinter()},
              }));
    EXPECT_EQ(m_interaction.SiteQuestions.size(), 0U);
    EXPECT_EQ(MessageTexts(), std::vector<QString>{kInvalidData});
    ASSERT_TRUE(m_printer.WaitForConnections(2));
    // Neither the text of the invalid member nor an empty connection in its place may show up
    // here.
    EXPECT_EQ(m_printer.Connections(), (std::vector<std::string>{"first", "third"}));
}
// A group that fails as a whole still reports every member, each with the
// one box's text.
TEST_F(RequestRouterTest, GroupThatFailsAsAWholeReportsEveryMember)
{
    Allow();
    const std::string target = NetworkTarget();
    // The unreadable number of copies in the middle member stops the group before anything prints,
    // so "first" is not sent although it comes earlier and is valid.
    const std::string group = test::GroupMessage({test::GroupMember("first", target),
                                                  test::GroupMember("PCC=|x", test::TargetBlock(kDefault)),
                                                  test::GroupMember("third", target)});
    const std::string failure = std::string(kUnhandled) + "\"\" is an invalid integer";
    constexpr FailureReason kInvalid = FailureReason::InvalidMessage;
    // The two valid members carry the same failure as the faulty one, so the page gets an answer
    // for all three.
    EXPECT_EQ(m_router.JobMessageReceived(group, kOrigin), (std::vector<JobOutcome>{
                                                               {JobStatus::Failed, failure, "", kInvalid},
                                                               {JobStatus::Failed, failure, "", kInvalid},
                                                               {JobStatus::Failed, failure, "", kInvalid},
                                                           }));
    // Three outcomes but one box, because the group failed once.
    EXPECT_EQ(MessageTexts(), std::vector<QString>{QString::fromStdString(failure)});

    test::WriteFile(WhiteList(), "");
    Block();
    m_interaction.Messages.clear();
    constexpr FailureReason kBlocked = FailureReason::SiteBlocked;
    // Both members are valid, so this group can fail only because the site is blocked.
    const std::string fine =
        test::GroupMessage({test::GroupMember("first", target), test::GroupMember("second", target)});
    EXPECT_EQ(m_router.JobMessageReceived(fine, kOrigin), (std::vector<JobOutcome>{
                                                              {JobStatus::Refused, kRefused, "", kBlocked},
                                                              {JobStatus::Refused, kRefused, "", kBlocked},
                                                          }));
    EXPECT_EQ(MessageTexts(), std::vector<QString>{kRefused});
    // Covers both groups: neither the failed one nor the blocked one opened a connection.
    EXPECT_EQ(m_printer.AcceptedCount(), 0U);
}

// Compares whole strings, so it also fixes the order of the keys: event, member, message, printer,
// reason, seq, status. An outcome without a reason gets an empty string rather than no key.
TEST(JobEventTextTest, WritesOneJsonObjectWithEscapedStrings)
{
    const struct
    {
        const char* Description;
        JobOutcome Outcome;
        std::string Expected;
    } cases[] = {
        {"printed",
         {JobStatus::Printed, "", "Label-1_x.y"},
         R"({"event":"job","member":2,"message":"","printer":"Label-1_x.y","reason":"","seq":7,"status":"printed"})"},
        {"quotes, backslash and line breaks, with a reason",
         {JobStatus::Failed, "Details:\r\n\"a\\b\"\t", "", FailureReason::NetworkRefused},
         R"({"event":"job","member":2,"message":"Details:\r\n\"a\\b\"\t","printer":"","reason":"network-refused",)"
         R"("seq":7,"status":"failed"})"},
        {"other control characters, UTF-8 passed through",
         {JobStatus::Cancelled, std::string("\x01\x1f\x7f", 3),
          "K\xc3\xbc"
          "che \xe2\x82\xac",
          FailureReason::DialogCancelled},
         R"({"event":"job","member":2,"message":"\u0001\u001f)"
         "\x7f"
         R"(","printer":"K)"
         "\xc3\xbc"
         R"(che )"
         "\xe2\x82\xac"
         R"(","reason":"dialog-cancelled","seq":7,"status":"cancelled"})"},
        {"bytes that are not UTF-8 become U+FFFD",
         {JobStatus::Refused, "", "host\xff", FailureReason::SiteBlocked},
         R"({"event":"job","member":2,"message":"","printer":"host)"
         "\xef\xbf\xbd"
         R"(","reason":"site-blocked","seq":7,"status":"refused"})"},
    };
    for (const auto& c : cases) {
        // 7 is the sequence number and 2 the member number, which appear under "seq" and "member"
        // in the texts above.
        EXPECT_EQ(JobEventText(7, 2, c.Outcome), c.Expected) << c.Description;
    }
}

// Follows one archive through all three kinds of file, a document, a picture and a PDF, and checks
// order, copies, job names, cleaning up and the place of the picture on the page.
TEST_F(RequestRouterTest, ZipJobPrintsItsFilesInOrderWithTheirCopies)
{
    Allow();
    const std::string pdf = test::PdfBytes(Qt::blue);
    // An entry name starts with its place in the order and its number of copies. The entries are
    // packed out of order on purpose, and 10 has to come after 2, which shows that the places are
    // compared as numbers and not as text.
    const std::string archive = test::BuildZip({
        {"10,1,letter.odt", test::OdtBytes("Pellora letter")},
        {"2,3,label PX=1 PY=1 PW=3 PH=2.png", test::PictureBytes(QSize(100, 50), Qt::red)},
        {"1,2,scan.pdf", pdf},
    });
    m_router.JobMessageReceived(test::JobMessage(archive, test::TargetBlock(kDefault)), kOrigin);
    EXPECT_TRUE(m_interaction.Messages.empty()) << MessageTexts().front().toStdString();

    // A minute rather than the default wait, since the document has to be converted by LibreOffice
    // first.
    ASSERT_TRUE(m_receipt->WaitForConnections(3, std::chrono::seconds(60)));
    const std::vector<std::string> printed = m_receipt->Connections();
    EXPECT_EQ(printed[0], pdf + pdf);  // lpr's two copies on a raw queue
    // The text is looked up in the third connection: place 10 prints last although it is packed
    // first.
    EXPECT_NE(test::PdfText(printed[2]).find("Pellora letter"), std::string::npos);
    const std::vector<test::CupsJob> jobs = test::CupsJobs("Receipt");
    ASSERT_EQ(jobs.size(), 3U);
    EXPECT_EQ(jobs[0].Name, "1,2,scan.pdf");
    EXPECT_EQ(jobs[0].Copies, 2);
    EXPECT_EQ(jobs[1].Name, "2,3,label PX=1 PY=1 PW=3 PH=2.png");
    EXPECT_EQ(jobs[1].Copies, 3);
    // The document keeps its place and copies in the job name, but its ending is now that of the
    // converted file.
    EXPECT_EQ(jobs[2].Name, "10,1,letter.pdf");
    EXPECT_EQ(jobs[2].Copies, 1);
    // The archive, its files and LibreOffice's PDF went with the job.
    EXPECT_TRUE(TemporaryNames().empty());

    // The picture runs from (1, 1) to (3, 2) inches of the printable area.
    constexpr double kDpi = 100;
    // At 100 pixels an inch, dividing by kDpi turns the box of red pixels into inches.
    const QRect box = test::ColourBox(test::RasterisePdf(printed[1], static_cast<int>(kDpi)), Qt::red);
    const QPointF origin = test::PrintableOrigin("Receipt");
    // In inches: 0.03 is three pixels at this resolution, which leaves room for rounding at the
    // edges.
    constexpr double kTolerance = 0.03;
    // Pixels count from the corner of the page, while PX and PY count from the printable area, so
    // its origin is taken off first.
    EXPECT_NEAR(box.x() / kDpi - origin.x(), 1.0, kTolerance);
    EXPECT_NEAR(box.y() / kDpi - origin.y(), 1.0, kTolerance);
    // PW=3 and PH=2 are the far corner and not a size: from 1 to 3 gives a width of 2 inches, and
    // from 1 to 2 a height of 1.
    EXPECT_NEAR(box.width() / kDpi, 2.0, kTolerance);
    EXPECT_NEAR(box.height() / kDpi, 1.0, kTolerance);
}

// Entries that point elsewhere are left out without a box, and the one ordinary file in the same
// archive still prints.
TEST_F(RequestRouterTest, ArchiveEntriesNeverLandOutsideTheGroupDirectory)
{
    Allow();
    // Three ways out of the directory: a parent path, an absolute path and a symbolic link to
    // another directory.
    const std::string archive = test::BuildZip({
        {"../x", "parent"},
        {(m_outside / "x").string(), "absolute"},
        {"1,1,link", m_outside.Path().string(), test::ZipEntry::Kind::SymbolicLink},
        {"1,1,a.txt", "inside"},
    });
    m_router.JobMessageReceived(test::JobMessage(archive, test::TargetBlock(kDefault)), kOrigin);
    EXPECT_TRUE(m_interaction.Messages.empty()) << MessageTexts().front().toStdString();
    ASSERT_TRUE(m_receipt->WaitForConnections(1));
    EXPECT_EQ(m_receipt->AllBytes(), "inside");
    EXPECT_TRUE(TemporaryNames().empty());
    // m_outside does not lie below TEMP, so the check for leftovers would not see a file written
    // there.
    EXPECT_FALSE(std::filesystem::exists(m_outside / "x"));
}

// The same archive is refused once by the user's answer and once by the block list. In both cases
// it must not have been unpacked or stored.
TEST_F(RequestRouterTest, ArchiveOfASiteThatMayNotPrintNeverReachesTheDisk)
{
    const std::string job = test::JobMessage(test::BuildZip({{"1,1,a.txt", "a"}}), test::TargetBlock(kDefault));
    m_interaction.SiteAnswers.push_back({false, false});
    m_router.JobMessageReceived(job, kOrigin);
    Block();
    m_router.JobMessageReceived(job, kOrigin);
    // The question belongs to the first job; the second is decided by the list, although it comes
    // without a connection number.
    EXPECT_EQ(m_interaction.SiteQuestions.size(), 1U);
    EXPECT_EQ(MessageTexts(), (std::vector<QString>{kRefused, kRefused}));
    EXPECT_TRUE(TemporaryNames().empty());
    EXPECT_TRUE(test::CupsJobs("Receipt").empty());
}

// File names are checked for the whole group before the first job is sent, since something already
// printed could not be taken back.
TEST_F(RequestRouterTest, BadlyNamedFileCancelsTheWholeGroupBeforeAnythingPrints)
{
    Allow();
    const std::string target = test::TargetBlock(kDefault);
    // "1,2" has a place and a number of copies but no third part. The correct file beside it and
    // the two raw members are cancelled along with it.
    const std::string group = test::GroupMessage({
        test::GroupMember("first", target),
        test::GroupMember(test::BuildZip({{"1,1,a.txt", "a"}, {"1,2", "b"}}), target),
        test::GroupMember("third", target),
    });
    m_router.JobMessageReceived(group, kOrigin);
    EXPECT_EQ(MessageTexts(), std::vector<QString>{QString(kUnhandled) + "Invalid file name"});
    EXPECT_TRUE(test::CupsJobs("Receipt").empty());
}

TEST_F(RequestRouterTest, FileJobPrintsOnThePrinterChosenInTheDialog)
{
    Allow();
    m_interaction.PrinterAnswer = QString("Label-1_x.y");
    // Packed in reverse order, so the archive's own sequence would print "second" first.
    const std::string archive = test::BuildZip({{"2,1,b.txt", "second"}, {"1,1,a.txt", "first"}});
    m_router.JobMessageReceived(test::JobMessage(archive, test::TargetBlock(kDialog)), kOrigin);
    EXPECT_TRUE(m_interaction.Messages.empty()) << MessageTexts().front().toStdString();
    ASSERT_TRUE(m_label->WaitForConnections(2));
    EXPECT_EQ(m_label->Connections(), (std::vector<std::string>{"first", "second"}));
    EXPECT_TRUE(test::CupsJobs("Receipt").empty());
}
TEST_F(RequestRouterTest, NetworkTargetOnAPortThatIsNoPrinterPortReceivesNothingAndTheUserIsTold)
{
    Allow();
    // Listens like a printer would, but its port is not in the settings value. It counts
    // connections to show that none was even opened.
    test::CaptureListener service;  // a database, say
    const std::string target = "127.0.0.1:" + std::to_string(service.Port());
    // The refusal quotes the port list as the fixture wrote it into the settings file: the range
    // first, then the two test ports.
    const std::string refusal = "Pellora prints to network printers only on printer ports (9100-9109," +
                                std::to_string(m_printer.Port()) + "," + std::to_string(m_stalled.Port()) + "). " +
                                target +
                                " is not one; an administrator can add ports with NetworkPrinterPorts in plra.config.";
    ::testing::internal::CaptureStderr();
    const std::vector<JobOutcome> outcomes = m_router.JobMessageReceived(
        test::JobMessage("PCC=3|FLUSHALL\r\n",
                         test::TargetBlock(kNetwork, "|127.0.0.1|" + std::to_string(service.Port()))),
        kOrigin);
    // The capture ends before the second job, so the single line counted below belongs to the
    // refusal.
    const std::string log = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(outcomes,
              (std::vector<JobOutcome>{{JobStatus::Failed, refusal, target, FailureReason::NetworkPortNotAllowed}}));
    EXPECT_EQ(MessageTexts(), std::vector<QString>{QString::fromStdString(refusal)});
    EXPECT_NE(log.find(std::string(kOrigin) + " refused a print job: " + refusal), std::string::npos) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;

    // The printer on a printer port still gets its job byte for byte.
    const std::string data("\x1b@receipt\x00\xff", 11);
    EXPECT_EQ(m_router.JobMessageReceived(test::JobMessage(data, NetworkTarget()), kOrigin),
              (std::vector<JobOutcome>{{JobStatus::Printed, "", NetworkPrinter()}}));
    ASSERT_TRUE(m_printer.WaitForConnections(1));
    EXPECT_EQ(m_printer.Connections(), std::vector<std::string>{data});
    EXPECT_EQ(service.AcceptedCount(), 0U);
}

// The number of copies is checked before a printer is chosen, so the user is not asked to pick one
// for a job that cannot print.
TEST_F(RequestRouterTest, MoreCopiesThanTheSchedulerPrintsAreRefusedBeforeTheDialogAsks)
{
    Allow();
    // With an answer ready, a dialog opened by mistake would let the job go on to Label-1_x.y, and
    // the checks after the loop would notice.
    m_interaction.PrinterAnswer = QString("Label-1_x.y");
    // 10000 is the first number over the limit of 9,999.
    const std::string refusal =
        "Pellora prints at most 9,999 copies of a document; this job asks for 10000. Send fewer copies.";
    // The limit also holds for a network printer, whose jobs do not go through the scheduler.
    for (const std::string& target : {test::TargetBlock(kDialog), NetworkTarget()}) {
        m_interaction.Messages.clear();
        ::testing::internal::CaptureStderr();
        const std::vector<JobOutcome> outcomes =
            m_router.JobMessageReceived(test::JobMessage("PCC=10000|x", target), kOrigin);
        const std::string log = ::testing::internal::GetCapturedStderr();
        ASSERT_EQ(outcomes.size(), 1U);
        EXPECT_EQ(outcomes[0].Status, JobStatus::Failed);
        EXPECT_EQ(MessageTexts(), std::vector<QString>{QString::fromStdString(refusal)});
        EXPECT_NE(log.find("refused a print job: " + refusal), std::string::npos) << log;
    }
    // Checked once for both targets: no dialog was opened, and neither the network printer nor the
    // queue was contacted.
    EXPECT_TRUE(m_interaction.PrinterQuestions.empty());
    EXPECT_EQ(m_printer.AcceptedCount(), 0U);
    EXPECT_EQ(m_label->AcceptedCount(), 0U);
}

// Both limits apply to what an archive unpacks to. Hitting one cancels the group, including the
// harmless raw member in front.
TEST_F(RequestRouterTest, ZipBombIsRefusedAndLeavesNothingBehind)
{
    Allow();
    // 10,001 entries of one byte: a small archive, and more files than any
    // job prints.
    std::vector<test::ZipEntry> entries;
    // The bound is included, so the loop makes 10,001 entries, one more than allowed. The running
    // number keeps their names apart.
    for (int i = 0; i <= 10'000; ++i) {
        entries.push_back({"1,1," + std::to_string(i) + ".txt", "x"});
    }
    // 1100 megabytes of zeros pass the limit of 1 GiB with a single entry; the other archive
    // passes the limit on entries with hardly any data.
    const struct
    {
        const char* Description;
        std::string Archive;
        std::string Refusal;
    } cases[] = {
        {"1.1 GB of zeros in a small archive", test::BuildZipBomb("1,1,zeros.txt", 1100),
         "The documents to print unpack to more than 1 GiB, so the job was not printed. Send fewer or smaller "
         "documents."},
        {"10,001 entries", test::BuildZip(entries),
         "The documents to print hold more than 10,000 files and folders, so the job was not printed. Send fewer "
         "documents."},
    };
    const std::string target = test::TargetBlock(kDefault);
    constexpr FailureReason kTooLarge = FailureReason::ArchiveTooLarge;
    for (const auto& c : cases) {
        // 2U << 20U is 2 MiB. Both archives have to stay below it, so that the refusal clearly
        // concerns the unpacked contents and not the size of the message.
        ASSERT_LT(c.Archive.size(), 2U << 20U) << c.Description;
        m_interaction.Messages.clear();
        const std::string group =
            test::GroupMessage({test::GroupMember("first", target), test::GroupMember(c.Archive, target)});
        const std::string failure = std::string(kUnhandled) + c.Refusal;

        ::testing::internal::CaptureStderr();
        const std::vector<JobOutcome> outcomes = m_router.JobMessageReceived(group, kOrigin);
        const std::string log = ::testing::internal::GetCapturedStderr();

        // Both members name "Receipt", unlike a group that fails for its number of copies: the
        // archive is opened only after the printers have been resolved.
        EXPECT_EQ(outcomes, (std::vector<JobOutcome>{{JobStatus::Failed, failure, "Receipt", kTooLarge},
                                                     {JobStatus::Failed, failure, "Receipt", kTooLarge}}))
            << c.Description;
        EXPECT_EQ(MessageTexts(), std::vector<QString>{QString::fromStdString(failure)}) << c.Description;
        // The log line has the refusal without the general lead-in, which contains a line break
        // and would split the line in two.
        EXPECT_NE(log.find(std::string(kOrigin) + " refused a print job: " + c.Refusal), std::string::npos) << log;
        EXPECT_TRUE(TemporaryNames().empty()) << c.Description;
    }
    EXPECT_TRUE(test::CupsJobs("Receipt").empty());
}

// The folder has to be empty after a job whichever way it ended, so the check runs after each case
// and not just once at the end.
TEST_F(RequestRouterTest, TemporaryDirectoryIsEmptyAfterRawAndFileJobsPrintedOrFailed)
{
    Allow();
    // Qt's own temporary files (pictures) go to TMPDIR: the same directory.
    test::ScopedEnvironment qtTemporary;
    qtTemporary.Set("TMPDIR", m_temp.Path().string());
    const std::string receipt = test::TargetBlock(kDefault);
    const std::string png = test::PictureBytes(QSize(20, 10), Qt::red);
    // The queue stays installed but takes no jobs. That makes lpr itself fail, after the temporary
    // file has been written.
    m_cups.RejectJobs("Label-1_x.y");
    // The picture case counts as failed although its text file had already printed: one broken
    // file is enough for the outcome of the whole archive.
    const struct
    {
        const char* Description;
        std::string PrintData;
        std::string Settings;
        JobStatus Status;
    } cases[] = {
        {"raw", "raw", receipt, JobStatus::Printed},
        {"a text and a picture", test::BuildZip({{"1,1,a.txt", "a"}, {"2,1,b.png", png}}), receipt, JobStatus::Printed},
        {"a picture that fails after a text printed",
         test::BuildZip({{"1,1,c.txt", "c"}, {"2,1,broken.png", "not a picture"}}), receipt, JobStatus::Failed},
        {"a folder, refused once unpacked",
         test::BuildZip({{"1,1,d.txt", "d"}, {"2,1,sub/", "", test::ZipEntry::Kind::Directory}}), receipt,
         JobStatus::Failed},
        {"raw, lpr fails", "x", test::TargetBlock(kInstalled, "Label-1_x.y"), JobStatus::Failed},
        {"a file, lpr fails", test::BuildZip({{"1,1,e.txt", "e"}}), test::TargetBlock(kInstalled, "Label-1_x.y"),
         JobStatus::Failed},
    };
    for (const auto& c : cases) {
        const std::vector<JobOutcome> outcomes =
            m_router.JobMessageReceived(test::JobMessage(c.PrintData, c.Settings), kOrigin);
        ASSERT_EQ(outcomes.size(), 1U) << c.Description;
        EXPECT_EQ(outcomes[0].Status, c.Status) << c.Description << ": " << outcomes[0].Message;
        EXPECT_TRUE(TemporaryNames().empty()) << c.Description;
    }
    // One connection for the raw job, two for the text and the picture, and one for the text
    // before the broken picture make 4. The archive with a folder in it prints nothing.
    ASSERT_TRUE(m_receipt->WaitForConnections(4));
    EXPECT_EQ(m_label->AcceptedCount(), 0U);
}
// Every job leaves one line in the job log as it ends, on whichever thread it
// ended: printed on its lane, failed at the printer, refused at admission.
TEST_F(RequestRouterTest, EveryJobLeavesOneLineInTheJobLog)
{
    // Shared with the router, so that the test can read the entries back from the same object.
    const auto log = std::make_shared<JobLog>(SettingsDirectory());
    RequestRouter router(m_interaction, constants::kPolicyDirectory, log);
    Allow();
    testing::internal::CaptureStderr();
    // The logged size covers all copies: "^XA^XZ" has 6 bytes, so two copies are expected as 12.
    router.JobMessageReceived(test::JobMessage("PCC=2|^XA^XZ", test::TargetBlock(kInstalled, "Label-1_x.y")), kOrigin);
    // This port is missing from the settings value, so the job ends as failed without reaching a
    // printer.
    const test::RefusingPort closed;
    const std::string closedTarget = "|127.0.0.1|" + std::to_string(closed.Port());
    router.JobMessageReceived(test::JobMessage("ticket", test::TargetBlock(kNetwork, closedTarget)), kOrigin);
    test::WriteFile(WhiteList(), "");
    Block();
    router.JobMessageReceived(test::JobMessage("blocked", test::TargetBlock(kInstalled, "Label-1_x.y")), kOrigin);
    const std::string stderrText = testing::internal::GetCapturedStderr();

    // The entries come oldest first, so they can be compared with the expected table by index.
    const std::vector<JobLogEntry> entries = log->Recent(100);
    ASSERT_EQ(entries.size(), 3U) << test::ReadFile(log->File());
    const struct
    {
        std::string Target;
        std::string Printer;
        std::uint64_t Bytes;
        const char* Copies;
        const char* Status;
    } expected[] = {
        {"printer Label-1_x.y", "Label-1_x.y", 12, "2", "printed"},
        {"network " + closedTarget, "127.0.0.1:" + std::to_string(closed.Port()), 6, "1", "failed"},
        // A refused job's outcome names no printer; the target still says
        // what the page asked for.
        {"printer Label-1_x.y", "", 7, "1", "refused"},
    };
    // The printed job raised no box, so there are two boxes for three entries, and entry i belongs
    // to box i - 1.
    ASSERT_EQ(m_interaction.Messages.size(), 2U);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const JobLogEntry& entry = entries[i];
        EXPECT_EQ(entry.Site, kSiteKey);
        EXPECT_EQ(entry.Time.size(), 20U) << entry.Time;
        EXPECT_EQ(entry.Target, expected[i].Target) << i;
        EXPECT_EQ(entry.Printer, expected[i].Printer) << i;
        EXPECT_EQ(entry.Bytes, expected[i].Bytes) << i;
        EXPECT_EQ(entry.Copies, expected[i].Copies) << i;
        EXPECT_EQ(entry.Status, expected[i].Status) << i;
        EXPECT_EQ(entry.Error, i == 0 ? std::string() : m_interaction.Messages[i - 1].Text.toStdString()) << i;
    }
    // Each also went to standard error as one line.
    for (const char* status : {") printed", ") failed: ", ") refused: "}) {
        EXPECT_NE(stderrText.find(std::string(kSiteKey) + " job for "), std::string::npos) << stderrText;
        EXPECT_NE(stderrText.find(status), std::string::npos) << status << "\n" << stderrText;
    }
    // The word struct is needed here, because stat is also the name of the function called below.
    struct stat info
    {
    };
    ASSERT_EQ(::stat(log->File().c_str(), &info), 0);
    // The mask drops the file type bits. What remains has to be read and write for the owner and
    // nothing for anybody else.
    EXPECT_EQ(info.st_mode & 0777, 0600U);
}

// A page nobody allowed sends junk as fast as it can: the job log keeps the
// real jobs, and standard error gets a line a second for the site, each
// telling how many drops it stands for.
TEST_F(RequestRouterTest, JunkOrRefusedJobsNeitherWipeTheJobLogNorFloodStandardError)
{
    const auto log = std::make_shared<JobLog>(SettingsDirectory());
    RequestRouter router(m_interaction, constants::kPolicyDirectory, log);
    Allow();
    // A real job goes in first; its entry is the one the flood must not push out.
    router.JobMessageReceived(test::JobMessage("^XA^XZ", test::TargetBlock(kInstalled, "Label-1_x.y")), kOrigin);
    ASSERT_EQ(log->Recent(10).size(), 1U);

    // Large enough to show that dropped messages take no room in the log at all, rather than just
    // a little.
    constexpr int kJunk = 30'000;
    const std::string junk("cpj\x07rest", 8);
    testing::internal::CaptureStderr();
    for (int message = 0; message < kJunk; ++message) {
        router.JobMessageReceived(junk, "https://junk.example", 1);
    }
    const std::string stderrText = testing::internal::GetCapturedStderr();

    const std::vector<JobLogEntry> entries = log->Recent(10);
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].Status, "printed");
    const auto lines = std::count(stderrText.begin(), stderrText.end(), '\n');
    // The first drop is logged at once, so there is at least one line however fast the loop runs.
    EXPECT_GE(lines, 1);
    // The bound is loose because the number of lines depends on how many seconds the loop takes.
    // With a line for a drop there would be 30,000.
    EXPECT_LT(lines, 100) << "a line for each drop";
    EXPECT_NE(stderrText.find("junk.example dropped a message: not a valid print job"), std::string::npos);
    // The count of further drops appears from the second line on. A loop that ends within a second
    // writes one line and leaves nothing to check here.
    if (lines > 1) {
        EXPECT_NE(stderrText.find(" more dropped"), std::string::npos) << stderrText;
    }
    EXPECT_TRUE(m_interaction.Messages.empty());
    EXPECT_TRUE(m_interaction.SiteQuestions.empty());

    // So do valid jobs that a blocked page goes on sending: its first refusal
    // is logged and shown, the rest are refused quietly.
    test::WriteFile(WhiteList(), "");
    Block();
    const std::string job = test::JobMessage("ticket", test::TargetBlock(kInstalled, "Label-1_x.y"));
    testing::internal::CaptureStderr();
    for (int message = 0; message < 3'000; ++message) {
        // These are valid jobs on one connection, so they get past the check for junk and are
        // refused by the block list.
        router.JobMessageReceived(job, kOrigin, 2);
    }
    const std::string refusals = testing::internal::GetCapturedStderr();
    EXPECT_LT(std::count(refusals.begin(), refusals.end(), '\n'), 100) << "a line for each refusal";
    const std::vector<JobLogEntry> after = log->Recent(10);
    // The printed job and the first refusal: the other 2,999 refusals add no entry.
    ASSERT_EQ(after.size(), 2U);
    EXPECT_EQ(after[0].Status, "printed");
    EXPECT_EQ(after[1].Status, "refused");
    EXPECT_EQ(MessageTexts(), std::vector<QString>{kRefused});
}

// One printer out of labels, another converting a long document: a label for a
// third printer prints meanwhile. Stopping (the program closes) ends both
// within 2 s as failed because Pellora was closed, without a box, and leaves
// no process and no temporary file behind.
TEST_F(RequestRouterTest, OtherPrintersPrintWhileOneStallsAndOneConvertsAndStoppingEndsBoth)
{
    using namespace std::chrono_literals;
    Allow();
    const std::string stalledTarget = "|127.0.0.1|" + std::to_string(m_stalled.Port());
    // JobMessageReceived returns only when the job has ended, so the two long jobs need threads of
    // their own.
    auto stalled = std::async(std::launch::async, [&] {
        return m_router.JobMessageReceived(
            test::JobMessage(std::string(std::size_t{64} << 20U, 'x'), test::TargetBlock(kNetwork, stalledTarget)),
            kOrigin);
    });
    // Makes sure that the first job is really at its printer before the others start.
    ASSERT_TRUE(test::WaitUntil([&] { return m_stalled.AcceptedCount() > 0; }, 60s));
    auto converting = std::async(std::launch::async, [&] {
        return m_router.JobMessageReceived(
            test::JobMessage(test::BuildZip({{"1,1,long.odt", test::LongDocument()}}), test::TargetBlock(kDefault)),
            kOrigin);
    });
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            // Waiting also ends if the job has already finished, so that an early failure is
            // reported at once rather than after a minute.
            return test::DescendantNames().count("soffice.bin") > 0 ||
                   converting.wait_for(0s) == std::future_status::ready;
        },
        60s));
    // A timeout here means that the job is still running. The streamed get() is evaluated only
    // when the check fails, that is, when the result is there.
    ASSERT_EQ(converting.wait_for(0s), std::future_status::timeout) << JobEventText(0, 0, converting.get().front());

    // Runs on the test's own thread: if printers shared one queue of work, this call would hang
    // behind the stalled job.
    EXPECT_EQ(
        m_router.JobMessageReceived(test::JobMessage("label", test::TargetBlock(kInstalled, "Label-1_x.y")), kOrigin),
        (std::vector<JobOutcome>{{JobStatus::Printed, "", "Label-1_x.y"}}));
    ASSERT_TRUE(m_label->WaitForBytes(5));
    EXPECT_EQ(m_label->AllBytes(), "label");
    // Both long jobs must still be running now. Otherwise the label might have printed after them
    // rather than beside them.
    EXPECT_EQ(stalled.wait_for(0s), std::future_status::timeout);
    EXPECT_EQ(converting.wait_for(0s), std::future_status::timeout);
    EXPECT_GT(test::DescendantNames().count("soffice.bin"), 0U) << "the conversion ended too soon to show anything";
    // Background work: the converter yields the processor to any printing.
    for (const test::ProcessEntry& process : test::Descendants()) {
        if (process.Name == "soffice.bin") {
            // 19 is the lowest priority a Linux process can have.
            EXPECT_EQ(process.Niceness, 19);
        }
    }

    // Taken before Stop, so the limit checked below covers Stop and the return of both waiting
    // calls.
    const auto stop = std::chrono::steady_clock::now();
    EXPECT_TRUE(m_router.Stop(2s));
    const std::string closed = "Pellora was closed before the job was printed.";
    constexpr FailureReason kQuit = FailureReason::Quit;
    // The outcome is Failed with the reason Quit, and it still names the printer the job was meant
    // for.
    EXPECT_EQ(stalled.get(), (std::vector<JobOutcome>{
                                 {JobStatus::Failed, closed, "127.0.0.1:" + std::to_string(m_stalled.Port()), kQuit}}));
    EXPECT_EQ(converting.get(), (std::vector<JobOutcome>{{JobStatus::Failed, closed, "Receipt", kQuit}}));
    EXPECT_LT(std::chrono::steady_clock::now() - stop, 2s);
    EXPECT_TRUE(m_interaction.Messages.empty()) << MessageTexts().front().toStdString();
    // Of the program's own: the box, LibreOffice in it and lpr (the private
    // scheduler is the test's).
    EXPECT_TRUE(test::WaitUntil(
        [] {
            // Zero of all four together. Processes may take a moment to disappear after Stop has
            // returned, hence the wait around it.
            const std::multiset<std::string> left = test::DescendantNames();
            return left.count("bwrap") + left.count("soffice.bin") + left.count("oosplash") + left.count("lpr") == 0;
        },
        5s));
    EXPECT_TRUE(TemporaryNames().empty());
    // The conversion was cut off before it had anything to print, so nothing may have arrived at
    // its printer.
    EXPECT_TRUE(m_receipt->AllBytes().empty());

    // Closed for good: a later job ends at once the same way.
    EXPECT_EQ(
        m_router.JobMessageReceived(test::JobMessage("late", test::TargetBlock(kInstalled, "Label-1_x.y")), kOrigin),
        (std::vector<JobOutcome>{{JobStatus::Failed, closed, "", kQuit}}));
}

// Pages send a group each at once, every group with several jobs for each of
// two printers: each printer gets every page's jobs in the group's order.
TEST_F(RequestRouterTest, EachPagesJobsReachEachPrinterInTheirOrderUnderLoad)
{
    Allow();
    constexpr int kPages = 6;
    constexpr int kJobsPerPage = 8;
    std::vector<std::thread> pages;
    pages.reserve(kPages);
    for (int page = 0; page < kPages; ++page) {
        // The page number is captured by value because the loop changes it while the threads run;
        // the rest is shared by reference.
        pages.emplace_back([&, page] {
            std::vector<std::string> members;
            for (int job = 0; job < kJobsPerPage; ++job) {
                // Even jobs go to the label printer and odd ones to Receipt, so a page has four
                // jobs for each of them, mixed within one group.
                const char* printer = job % 2 == 0 ? "Label-1_x.y" : "Receipt";
                // The print data names its sender: "[3:5]" is job 5 of page 3.
                members.push_back(test::GroupMember("[" + std::to_string(page) + ":" + std::to_string(job) + "]",
                                                    test::TargetBlock(kInstalled, printer)));
            }
            const std::vector<JobOutcome> outcomes = m_router.JobMessageReceived(test::GroupMessage(members), kOrigin);
            EXPECT_EQ(outcomes.size(), static_cast<std::size_t>(kJobsPerPage));
            for (const JobOutcome& outcome : outcomes) {
                EXPECT_EQ(outcome.Status, JobStatus::Printed) << outcome.Message;
            }
        });
    }
    // All pages have to be done before the listeners are read, and the threads use the local
    // variables of this test.
    for (std::thread& page : pages) {
        page.join();
    }
    for (test::CaptureListener* printer : {m_label, m_receipt}) {
        // 6 pages with 8 jobs, shared by two printers, make 24 connections for each.
        ASSERT_TRUE(printer->WaitForConnections(kPages * kJobsPerPage / 2));
        // The last job number seen from each page. It starts at -1 so that job 0 counts as a step
        // forward.
        std::vector<int> lastJob(kPages, -1);
        for (const std::string& job : printer->Connections()) {
            // Skips the bracket; stoi stops at the colon by itself, so "[3:5]" gives 3 here and 5
            // below.
            const int page = std::stoi(job.substr(1));
            const int number = std::stoi(job.substr(job.find(':') + 1));
            // Numbers of one page have to rise but may skip, as a printer gets only every second
            // job: 0, 2, 4, 6 or 1, 3, 5, 7. Jobs of different pages may mix freely.
            EXPECT_GT(number, lastJob[static_cast<std::size_t>(page)]) << job;
            lastJob[static_cast<std::size_t>(page)] = number;
        }
    }
}
// The print dialog opens on the printer the last default or file job went to:
// the one the user most likely wants next. A raw job leaves it alone.
TEST_F(RequestRouterTest, PrintDialogOpensOnTheLastDefaultOrFileJobsPrinter)
{
    Allow();
    // The user cancels each dialog; the question shows where it opened.
    const auto dialogOpensOn = [&] {
        m_router.JobMessageReceived(test::JobMessage("x", test::TargetBlock(kDialog)), kOrigin);
        // A question is recorded as the name of the printer the dialog opened on.
        return m_interaction.PrinterQuestions.back().toStdString();
    };
    m_router.JobMessageReceived(test::JobMessage("default", test::TargetBlock(kDefault)), kOrigin);
    EXPECT_EQ(dialogOpensOn(), "Receipt");
    // A file job sent to a named printer counts, so the dialog moves from Receipt to the label
    // printer.
    m_router.JobMessageReceived(
        test::JobMessage(test::BuildZip({{"1,1,a.txt", "a"}}), test::TargetBlock(kInstalled, "Label-1_x.y")), kOrigin);
    EXPECT_EQ(dialogOpensOn(), "Label-1_x.y");
    // Sent to the other printer on purpose: if raw jobs counted, the dialog would now open on
    // Receipt again.
    m_router.JobMessageReceived(test::JobMessage("raw", test::TargetBlock(kInstalled, "Receipt")), kOrigin);
    EXPECT_EQ(dialogOpensOn(), "Label-1_x.y");
}

// A page nobody allowed names thousands of printers that do not exist: the
// message is no valid job and is dropped without a question, a box or a
// request to the scheduler. A group naming up to 64 printers is resolved with
// one read of the printer list before the question, not one request a name.
TEST_F(RequestRouterTest, ManyPrinterNamesCostTheSchedulerOneRequestOrNone)
{
    // Builds a group whose members all name a different missing printer, so that a lookup for one
    // name cannot serve another.
    const auto groupNaming = [](int printers) {
        std::vector<std::string> members;
        members.reserve(static_cast<std::size_t>(printers));
        for (int printer = 0; printer < printers; ++printer) {
            members.push_back(
                test::GroupMember("x", test::TargetBlock(kInstalled, "missing-" + std::to_string(printer))));
        }
        return test::GroupMessage(members);
    };
    // The scheduler has already had requests from the fixture's set-up, so the counts are compared
    // with this starting value.
    std::size_t requests = m_cups.RequestCount();
    // One outcome and not 10,000: the message as a whole is rejected before its members are looked
    // at as jobs.
    EXPECT_EQ(m_router.JobMessageReceived(groupNaming(10'000), kOrigin),
              (std::vector<JobOutcome>{{JobStatus::Failed, kInvalidData, "", FailureReason::InvalidMessage}}));
    EXPECT_EQ(m_cups.RequestCount(), requests);
    EXPECT_TRUE(m_interaction.SiteQuestions.empty());
    EXPECT_TRUE(m_interaction.Messages.empty());

    requests = m_cups.RequestCount();
    m_interaction.SiteAnswers.push_back({false, false});
    const std::vector<JobOutcome> outcomes = m_router.JobMessageReceived(groupNaming(64), kOrigin);
    EXPECT_EQ(outcomes.size(), 64U);
    // The refusal says nothing about the printers being missing. A site that may not print learns
    // only that it was refused.
    EXPECT_EQ(outcomes.front(), (JobOutcome{JobStatus::Refused, kRefused, "", FailureReason::SiteRefused}));
    EXPECT_EQ(m_interaction.SiteQuestions.size(), 1U);
    // The bound leaves room for a few requests around the one read of the list, but is far below
    // the 64 that a lookup for each name would take.
    EXPECT_LE(m_cups.RequestCount() - requests, 3U);
}

// The box keeps its one text for a printer that cannot be had, but the page
// learns which fault it is: one job or a group, with the scheduler up or down.
TEST_F(RequestRouterTest, JobsForPrintersThatCannotBeHadTellThePageWhy)
{
    Allow();
    const auto outcomeFor = [&](const std::string& printer) {
        return m_router.JobMessageReceived(test::JobMessage("x", test::TargetBlock(kInstalled, printer)), kOrigin);
    };
    // The message is the same for all faults; just the reason differs, and the printer stays
    // empty.
    const auto failed = [](FailureReason reason) {
        return JobOutcome{JobStatus::Failed, kInvalidData, "", reason};
    };
    EXPECT_EQ(outcomeFor("Nowhere"), std::vector<JobOutcome>{failed(FailureReason::PrinterNotFound)});
    // The queue exists as "Label-1_x.y". A name that differs in case alone is not accepted, but
    // gets a reason of its own.
    EXPECT_EQ(outcomeFor("label-1_X.Y"), std::vector<JobOutcome>{failed(FailureReason::PrinterNameCase)});
    // Several names are looked up in one read of the list.
    const std::string group = test::GroupMessage({test::GroupMember("a", test::TargetBlock(kInstalled, "Nowhere")),
                                                  test::GroupMember("b", test::TargetBlock(kInstalled, "RECEIPT")),
                                                  test::GroupMember("c", test::TargetBlock(kInstalled, "Receipt"))});
    const std::vector<JobOutcome> outcomes = m_router.JobMessageReceived(group, kOrigin);
    ASSERT_EQ(outcomes.size(), 3U);
    EXPECT_EQ(outcomes[0], failed(FailureReason::PrinterNotFound));
    EXPECT_EQ(outcomes[1], failed(FailureReason::PrinterNameCase));
    // The two failed lookups do not hold back the third member.
    EXPECT_EQ(outcomes[2].Status, JobStatus::Printed);

    m_cups.StopScheduler();
    EXPECT_EQ(outcomeFor("Receipt"), std::vector<JobOutcome>{failed(FailureReason::SchedulerUnavailable)});
    const std::vector<JobOutcome> down = m_router.JobMessageReceived(group, kOrigin);
    // With the list out of reach, a missing name, a wrong case and a correct name cannot be told
    // apart, so all three get the same reason.
    EXPECT_EQ(down, std::vector<JobOutcome>(3, failed(FailureReason::SchedulerUnavailable)));
    m_cups.StartScheduler();
    // One box for a failed job: 2 from the single jobs, 2 from the first group, 1 from the single
    // job with the scheduler down and 3 from the second group make 8. Without a connection number
    // no box is held back.
    EXPECT_EQ(MessageTexts(), std::vector<QString>(8, kInvalidData));
}

// After a refusal a connection gets no more boxes: neither when the user
// answered Block (remembered or not) nor when the site is on a block list,
// however many jobs the page goes on sending.
TEST_F(RequestRouterTest, AConnectionIsShownOneRefusalWhateverItSendsAfterwards)
{
    const std::string job = test::JobMessage("ticket", NetworkTarget());
    // Applies to the later jobs: once the answer has been written to the block list, the list
    // refuses them, and the reason is no longer SiteRefused.
    const std::vector<JobOutcome> refused{{JobStatus::Refused, kRefused, "", FailureReason::SiteBlocked}};
    // Block with "don't ask again": the site goes on the block list.
    m_interaction.SiteAnswers.push_back({false, true});
    EXPECT_EQ(m_router.JobMessageReceived(job, kOrigin, 7),
              (std::vector<JobOutcome>{{JobStatus::Refused, kRefused, "", FailureReason::SiteRefused}}));
    // Starts at 1 because the job above was the first of the five on this connection.
    for (int attempt = 1; attempt < 5; ++attempt) {
        EXPECT_EQ(m_router.JobMessageReceived(job, kOrigin, 7), refused) << attempt;
    }
    EXPECT_EQ(m_interaction.SiteQuestions.size(), 1U);
    EXPECT_EQ(MessageTexts(), std::vector<QString>{kRefused});

    // Another connection of the now blocked site: one box for it too.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // The block list decides without a question, so this connection had no box of its own yet
        // and gets one with its first job.
        EXPECT_EQ(m_router.JobMessageReceived(job, kOrigin, 8), refused) << attempt;
    }
    // Two boxes for ten refused jobs, one for each connection.
    EXPECT_EQ(MessageTexts(), (std::vector<QString>{kRefused, kRefused}));
    EXPECT_EQ(m_interaction.SiteQuestions.size(), 1U);
    EXPECT_EQ(m_printer.AcceptedCount(), 0U);
}

// With the scheduler down, a default job of a site nobody allowed raises no
// "No printers defined!" before the question: Block refuses it with the
// refusal alone; Allow for now shows the failure, once per connection; a site
// on the allow list sees it every time.
TEST_F(RequestRouterTest, ResolutionErrorsWaitForTheSitesAnswerAndComeOncePerConnection)
{
    const std::string job = test::JobMessage("ticket", test::TargetBlock(kDefault));
    // Here the general lead-in is part of the text, both in the box and in the outcome.
    const std::string failure = std::string(kUnhandled) + "No printers defined!";
    constexpr FailureReason kUnavailable = FailureReason::SchedulerUnavailable;
    // Stopped before the first job, so none of the default targets in this test can be resolved.
    m_cups.StopScheduler();

    m_interaction.SiteAnswers.push_back({false, false});
    // The job fails for its printer as well, but the user's Block comes first: the page sees
    // SiteRefused and learns nothing about the scheduler.
    EXPECT_EQ(m_router.JobMessageReceived(job, kOrigin, 11),
              (std::vector<JobOutcome>{{JobStatus::Refused, kRefused, "", FailureReason::SiteRefused}}));
    EXPECT_EQ(MessageTexts(), std::vector<QString>{kRefused});

    m_interaction.Messages.clear();
    // Allowed for the connection: asked once, shown once.
    m_interaction.SiteAnswers.push_back({true, false});
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The page gets the full failure both times; only the box is held back on the second
        // attempt.
        EXPECT_EQ(m_router.JobMessageReceived(job, kOrigin, 12),
                  (std::vector<JobOutcome>{{JobStatus::Failed, failure, "", kUnavailable}}))
            << attempt;
    }
    // One question for connection 11 and one for 12. The second job on 12 used the remembered
    // answer.
    EXPECT_EQ(m_interaction.SiteQuestions.size(), 2U);
    EXPECT_EQ(MessageTexts(), std::vector<QString>{QString::fromStdString(failure)});

    m_interaction.Messages.clear();
    Allow();
    for (int attempt = 0; attempt < 2; ++attempt) {
        // A single connection again, but now the site is on the allow list, so the limit of one
        // box does not apply and both failures are shown.
        m_router.JobMessageReceived(job, kOrigin, 13);
    }
    EXPECT_EQ(MessageTexts(), (std::vector<QString>{QString::fromStdString(failure), QString::fromStdString(failure)}));
    m_cups.StartScheduler();
}
}  // namespace
}  // namespace pellora
