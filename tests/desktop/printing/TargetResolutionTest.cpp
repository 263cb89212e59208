#include "desktop/printing/TargetResolution.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/jobs/ClientJob.h"
#include "desktop/jobs/ClientJobGroup.h"
#include "desktop/printing/SchedulerClient.h"
#include "tests/desktop/printing/JobPrinters.h"
#include "tests/support/ErrorText.h"
#include "tests/support/JobMessageBuilder.h"
#include "tests/support/PrivateCupsd.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TemporaryDirectory.h"

namespace pellora::test
{
namespace
{
const std::string kDialog = TargetBlock(5);
const std::string kNetwork = TargetBlock(4, "|10.0.0.7|9100");
const std::string kBadCopies = "PCC=|DATA";
const std::string kBadCopiesError = "\"\" is an invalid integer";

// A job message decoded and resolved, as the router does it; the job keeps
// the message.
ClientJob Resolved(std::string message, SchedulerClient& scheduler)
{
    ClientJob job(std::move(message));
    ResolveTarget(job, scheduler);
    return job;
}

using TargetResolution = JobPrinters;

TEST_F(TargetResolution, FindsTheInstalledNameInThePrinterList)
{
    const struct
    {
        std::string Name;
        bool Listed;
    } cases[] = {
        {"Bravo", true},
        {"Delta", true},
        {"Charlie-2_label.x", true},
        // Compared byte for byte: letter case, blanks and quotes count.
        {"bravo", false},
        {"BRAVO", false},
        {"Bravo ", false},
        {" Bravo", false},
        {"\"Bravo\"", false},
        {std::string("Bravo\0", 6), false},
        {std::string("Bravo\0x", 7), false},
        // Instances and paths are no printers of the list.
        {"Bravo/copy", false},
        {"Bravo/", false},
        {"/Bravo", false},
        {"Echo", false},
        {"", false},
    };
    const ClientJob decoded(JobMessage("PCC=2|DATA", TargetBlock(1, "Bravo")));
    for (const auto& c : cases) {
        const ClientJob job = Resolved(JobMessage("PCC=2|DATA", TargetBlock(1, c.Name)), m_scheduler);
        ASSERT_EQ(job.IsValidJob(), c.Listed) << "name: " << c.Name;
        if (c.Listed) {
            EXPECT_EQ(job.Target().Kind, TargetKind::Installed);
            // The position in the list is not looked up.
            EXPECT_EQ(job.InstalledPrinterIndex(), decoded.InstalledPrinterIndex()) << "name: " << c.Name;
            EXPECT_EQ(job.InstalledPrinterName(), c.Name);
            EXPECT_EQ(job.PrintData(), "DATA");
            EXPECT_EQ(job.Copies(), (std::vector<FileCopies>{{"", 2}}));
        } else {
            // Nothing of a job for a printer that is not installed is kept.
            EXPECT_EQ(job.PrintData(), "") << "name: " << c.Name;
            EXPECT_TRUE(job.Copies().empty()) << "name: " << c.Name;
        }
    }
}

TEST_F(TargetResolution, SelectsTheSystemDefaultForTheDefaultTarget)
{
    // The text is ignored.
    for (const std::string text : {"", "Bravo", "x|y|z"}) {
        const ClientJob job = Resolved(JobMessage("", TargetBlock(0, text)), m_scheduler);
        ASSERT_TRUE(job.IsValidJob());
        EXPECT_EQ(job.Target().Kind, TargetKind::Default);
        EXPECT_EQ(job.InstalledPrinterIndex(), -1);
        EXPECT_EQ(job.InstalledPrinterName(), "Delta");
        EXPECT_EQ(job.Copies(), (std::vector<FileCopies>{{"", 1}}));
    }
}

// The target decides first: a job for a printer that is not installed is
// invalid whatever its print data holds; otherwise the decoding error is
// raised once the target is resolved.
TEST_F(TargetResolution, RaisesTheDecodingErrorOnlyForAnExistingTarget)
{
    const ClientJob unknown = Resolved(JobMessage(kBadCopies, TargetBlock(1, "bravo")), m_scheduler);
    EXPECT_FALSE(unknown.IsValidJob());
    EXPECT_FALSE(unknown.HasDecodingError());

    for (const std::string& target : {TargetBlock(1, "Bravo"), TargetBlock(0), kDialog, kNetwork}) {
        ClientJob job(JobMessage(kBadCopies, target));
        EXPECT_EQ(ErrorTextOf([&] { ResolveTarget(job, m_scheduler); }), kBadCopiesError) << target;
    }
}

TEST_F(TargetResolution, ResolvesEveryMemberOfAGroup)
{
    ClientJobGroup group(
        GroupMessage({GroupMember("FIRST", TargetBlock(1, "Zulu")), GroupMember("SECOND", TargetBlock(1, "Alpha")),
                      GroupMember("THIRD", TargetBlock(0)), GroupMember("FOURTH", TargetBlock(9))}));
    ResolveTargets(group, m_scheduler);
    ASSERT_EQ(group.ClientJobs().size(), 4U);
    EXPECT_FALSE(group.ClientJobs()[0].IsValidJob());
    EXPECT_TRUE(group.ClientJobs()[1].IsValidJob());
    EXPECT_EQ(group.ClientJobs()[1].PrintData(), "SECOND");
    EXPECT_EQ(group.ClientJobs()[1].InstalledPrinterName(), "Alpha");
    EXPECT_TRUE(group.ClientJobs()[2].IsValidJob());
    EXPECT_EQ(group.ClientJobs()[2].InstalledPrinterName(), "Delta");
    EXPECT_FALSE(group.ClientJobs()[3].IsValidJob());
}

// Members are resolved in order, and the first error ends the group: the
// member for a printer that is not installed is no error at all.
TEST_F(TargetResolution, RaisesTheFirstErrorOfAGroupInMemberOrder)
{
    const struct
    {
        const char* Name;
        std::vector<std::string> Members;
        std::string Error;
    } cases[] = {
        {"copies, then a target field",
         {GroupMember("X", TargetBlock(1, "Zulu")), GroupMember(kBadCopies, TargetBlock(1, "Bravo")),
          GroupMember("X", TargetBlock(4, "host|10.0.0.1|port"))},
         kBadCopiesError},
        {"a target field, then copies",
         {GroupMember(kBadCopies, TargetBlock(1, "Zulu")), GroupMember("X", TargetBlock(4, "host|10.0.0.1|port")),
          GroupMember(kBadCopies, TargetBlock(0))},
         "\"port\" is an invalid integer"},
        {"no error", {GroupMember(kBadCopies, TargetBlock(1, "Zulu")), GroupMember("X", kDialog)}, ""},
    };
    for (const auto& c : cases) {
        ClientJobGroup group(GroupMessage(c.Members));
        EXPECT_EQ(ErrorTextOf([&] { ResolveTargets(group, m_scheduler); }), c.Error) << c.Name;
    }
}

// Without printers the Default target fails with the scheduler client's error,
// before any decoding error of its own or of later members; an installed
// name is simply not found.
TEST(TargetResolutionWithoutPrinters, PassesOnTheSchedulerClientsError)
{
    const TemporaryDirectory home;
    ScopedEnvironment environment;
    environment.Set("HOME", home.Path().string());
    const PrivateCupsd cups;
    SchedulerClient printers;

    for (const std::string& printData : {std::string("DATA"), kBadCopies}) {
        ClientJob job(JobMessage(printData, TargetBlock(0)));
        EXPECT_EQ(ErrorTextOf([&] { ResolveTarget(job, printers); }), "No printers defined!") << printData;
    }
    EXPECT_FALSE(Resolved(JobMessage("DATA", TargetBlock(1, "Bravo")), printers).IsValidJob());

    ClientJobGroup group(
        GroupMessage({GroupMember("X", kDialog), GroupMember("X", TargetBlock(0)), GroupMember(kBadCopies, kDialog)}));
    EXPECT_EQ(ErrorTextOf([&] { ResolveTargets(group, printers); }), "No printers defined!");
}

// Targets that name no installed printer never ask the scheduler, so they
// resolve without one.
TEST(TargetResolutionWithoutScheduler, LeavesOtherTargetsAsDecoded)
{
    SchedulerClient printers;
    for (const std::string& target : {kDialog, kNetwork, TargetBlock(2, "LPT1"), TargetBlock(3, "9600|8|0|0|1")}) {
        const ClientJob decoded(JobMessage("PCC=3|DATA", target));
        const ClientJob job = Resolved(JobMessage("PCC=3|DATA", target), printers);
        ASSERT_TRUE(job.IsValidJob()) << target;
        EXPECT_EQ(job.Target(), decoded.Target()) << target;
        EXPECT_EQ(job.PrintData(), "DATA");
    }
    // An invalid job is left alone.
    EXPECT_FALSE(Resolved(JobMessage("DATA", TargetBlock(6)), printers).IsValidJob());
}
}  // namespace
}  // namespace pellora::test
