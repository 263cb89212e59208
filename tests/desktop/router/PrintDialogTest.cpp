#include "desktop/router/PrintDialog.h"

#include <QString>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "desktop/printing/SchedulerClient.h"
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

    TemporaryDirectory m_home;
    ScopedEnvironment m_environment;
    PrivateCupsd m_cups;
    PrinterLayer m_layer;
    ScriptedInteraction m_user;
};

TEST_F(PrintDialogTest, ChoiceBecomesCurrent)
{
    AddQueues({"Alpha", "Label-1_x.y", "Zeta"});
    m_cups.SetDefault("Alpha");
    m_layer.SelectPrinter(-1);

    m_user.PrinterAnswer = QString("Zeta");
    EXPECT_TRUE(RunPrintDialog(m_layer, m_user));
    EXPECT_EQ(m_user.PrinterQuestions, std::vector<QString>{"Alpha"});  // opened on the current printer
    EXPECT_EQ(m_layer.CurrentPrinterName(), "Zeta");
    EXPECT_EQ(m_layer.CurrentPrinterIndex(), 2);

    // Qt names instances "printer/instance": the printer is what counts.
    m_user.PrinterAnswer = QString("Label-1_x.y/draft");
    EXPECT_TRUE(RunPrintDialog(m_layer, m_user));
    EXPECT_EQ(m_layer.CurrentPrinterName(), "Label-1_x.y");
    EXPECT_EQ(m_layer.CurrentPrinterIndex(), 1);
}

TEST_F(PrintDialogTest, CancelChangesNothing)
{
    AddQueues({"Alpha", "Beta"});
    m_layer.SelectPrinter(1);

    // No answer: the dialog is cancelled.
    EXPECT_FALSE(RunPrintDialog(m_layer, m_user));
    EXPECT_EQ(m_user.PrinterQuestions.size(), 1U);
    EXPECT_EQ(m_layer.CurrentPrinterName(), "Beta");
    EXPECT_EQ(m_layer.CurrentPrinterIndex(), 1);
}

TEST_F(PrintDialogTest, ChoiceOutsideTheListRaises)
{
    AddQueues({"Alpha"});
    m_layer.SelectPrinter(0);

    m_user.PrinterAnswer = QString("Gone");
    EXPECT_EQ(ErrorTextOf([&] { RunPrintDialog(m_layer, m_user); }),
              "The printer \"Gone\" chosen in the print dialog is not installed.");
    EXPECT_EQ(m_layer.CurrentPrinterName(), "Alpha");
    EXPECT_EQ(m_layer.CurrentPrinterIndex(), 0);
}
}  // namespace
}  // namespace pellora::test
