/*
 * Checks how the daemon's arguments turn into a command, and the exact wording of two messages. A
 * table pairs argument lists with the expected command, background flag and number of unknown
 * arguments, and one loop parses every row and compares the three results. The parser is called
 * directly, so no daemon is started.
 */
#include "daemon/CommandLine.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace pellora
{
namespace
{
struct ParseCase
{
    std::vector<std::string> Arguments;
    DaemonCommand Command;
    bool Background;
    // Only the number of unknown arguments is compared here, not their text.
    std::size_t UnknownCount;
};

TEST(CommandLineTest, ReadsShortLongAndSlashOptions)
{
    // The vectors hold options without the program's own name, because a path counts as unknown,
    // as the "/usr/bin/plra" row shows. Rows with two commands fix which one wins whatever the
    // order: "-r", "-h" gives Help and "-u", "-i" gives Install.
    const std::vector<ParseCase> cases = {
        {{}, DaemonCommand::None, false, 0},
        {{"-i"}, DaemonCommand::Install, false, 0},
        {{"--install"}, DaemonCommand::Install, false, 0},
        {{"/INSTALL"}, DaemonCommand::Install, false, 0},
        {{"--Install"}, DaemonCommand::Install, false, 0},
        {{"-u"}, DaemonCommand::Uninstall, false, 0},
        {{"/Uninstall"}, DaemonCommand::Uninstall, false, 0},
        {{"-r"}, DaemonCommand::Run, false, 0},
        {{"--run"}, DaemonCommand::Run, false, 0},
        {{"/run", "/Background"}, DaemonCommand::Run, true, 0},
        {{"-r", "-b"}, DaemonCommand::Run, true, 0},
        {{"--background", "--RUN"}, DaemonCommand::Run, true, 0},
        {{"-b"}, DaemonCommand::None, true, 0},
        {{"-h"}, DaemonCommand::Help, false, 0},
        {{"/help"}, DaemonCommand::Help, false, 0},
        {{"-r", "-h"}, DaemonCommand::Help, false, 0},
        {{"-u", "-i"}, DaemonCommand::Install, false, 0},
        // One hyphen is for letters only, and letters are exact.
        {{"-run"}, DaemonCommand::None, false, 1},
        {{"-R"}, DaemonCommand::None, false, 1},
        {{"--r"}, DaemonCommand::None, false, 1},
        {{"run"}, DaemonCommand::None, false, 1},
        {{"/usr/bin/plra"}, DaemonCommand::None, false, 1},
        {{"-r", "--verbose"}, DaemonCommand::Run, false, 1},
    };
    for (const ParseCase& c : cases) {
        std::string shown;
        for (const std::string& argument : c.Arguments) {
            shown += argument + " ";
        }
        // The checks below do not stop the loop, so the trace has to say which row failed.
        SCOPED_TRACE(shown);
        const DaemonCommandLine result = ParseDaemonCommandLine(c.Arguments);
        EXPECT_EQ(result.Command, c.Command);
        EXPECT_EQ(result.Background, c.Background);
        EXPECT_EQ(result.Unknown.size(), c.UnknownCount);
    }
}

TEST(CommandLineTest, UsageAndNoCommandTexts)
{
    // Compared byte for byte, line breaks included. The text lists neither -h nor -b, though the
    // parser accepts both.
    EXPECT_EQ(DaemonUsageText("/usr/bin/plra_daemon"), "Usage: /usr/bin/plra_daemon [command]\n"
                                                       "Where command is one of the following:\n"
                                                       "  -i --install   To install the program as a service\n"
                                                       "  -u --uninstall To uninstall the service\n"
                                                       "  -r --run       To run the service\n");
    EXPECT_EQ(NoCommandMessage("./plra_daemon"), "No command given, use './plra_daemon -h' for usage.");
}
}  // namespace
}  // namespace pellora
