/*
 * Runs RunPrintDialog against a private CUPS scheduler, with a scripted user in place of a real
 * dialog. Each test adds queues, sets the last printer and, unless it cancels, the scripted
 * answer, all before the call. It then checks the result or error together with the last printer,
 * which changes only when the choice is an installed one.
 */
#include "desktop/router/PrintDialog.h"

#include <QString>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

#include "desktop/printing/SchedulerClient.h"
#include "desktop/spool/LastPrinter.h"
#include "tests/support/ErrorText.h"
#include "tests/support/PrivateCupsd.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/ScriptedInteraction.h"
#include "tests/support/TemporaryDirectory.h"

namespace pellora::test
{
namespace
{
// Each test gets its own scheduler with the given raw queues and a throw-away
// HOME for lpoptions.
class PrintDialogTest : public ::testing::Test
{
protected:
    PrintDialogTest() { m_environment.Set("HOME", m_home.Path().string()); }

    void AddQueues(const std::vector<std::string>& names)
    {
        for (const std::string& name : names) {
            m_cups.AddRawQueue(name, "socket://127.0.0.1:9/?contimeout=2");
        }
    }

    // Destroyed in reverse order: the client goes before the scheduler, and the HOME directory
    // outlives the environment that points to it.
    TemporaryDirectory m_home;
    ScopedEnvironment m_environment;
    PrivateCupsd m_cups;
    SchedulerClient m_scheduler;
    LastPrinter m_last;
    ScriptedInteraction m_user;
};

TEST_F(PrintDialogTest, ChoiceBecomesTheLastPrinter)
{
    AddQueues({"Alpha", "Label-1_x.y", "Zeta"});
    m_last.Set("Alpha");

    m_user.PrinterAnswer = QString("Zeta");
    const std::optional<ChosenPrinter> chosen = RunPrintDialog(m_last, m_user, m_scheduler);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(m_user.PrinterQuestions, std::vector<QString>{"Alpha"});  // opened on the last printer
    EXPECT_EQ(chosen->Name, "Zeta");
    // Counted from zero in list order: Alpha 0, Label-1_x.y 1, Zeta 2. No queue is made the
    // default, so none moves ahead.
    EXPECT_EQ(chosen->Index, 2);
    EXPECT_EQ(m_last.Get(), "Zeta");

    // Qt names instances "printer/instance": the printer is what counts.
    m_user.PrinterAnswer = QString("Label-1_x.y/draft");
    const std::optional<ChosenPrinter> instance = RunPrintDialog(m_last, m_user, m_scheduler);
    ASSERT_TRUE(instance);
    EXPECT_EQ(instance->Name, "Label-1_x.y");
    EXPECT_EQ(instance->Index, 1);
    EXPECT_EQ(m_last.Get(), "Label-1_x.y");
}

TEST_F(PrintDialogTest, CancelChangesNothing)
{
    AddQueues({"Alpha", "Beta"});
    m_last.Set("Beta");

    // No answer: the dialog is cancelled.
    EXPECT_FALSE(RunPrintDialog(m_last, m_user, m_scheduler));
    // The user was asked once, so the empty result comes from the cancelled dialog and not from
    // skipping it.
    EXPECT_EQ(m_user.PrinterQuestions.size(), 1U);
    EXPECT_EQ(m_last.Get(), "Beta");
}

TEST_F(PrintDialogTest, ChoiceOutsideTheListRaises)
{
    AddQueues({"Alpha"});
    m_last.Set("Alpha");

    m_user.PrinterAnswer = QString("Gone");
    EXPECT_EQ(ErrorTextOf([&] { RunPrintDialog(m_last, m_user, m_scheduler); }),
              "The printer \"Gone\" chosen in the print dialog is not installed.");
    // The failed choice must not replace the printer the next dialog opens on.
    EXPECT_EQ(m_last.Get(), "Alpha");
}
}  // namespace
}  // namespace pellora::test
