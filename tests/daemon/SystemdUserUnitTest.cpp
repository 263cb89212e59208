/*
 * Follows a systemd user unit from its text through installation to removal. The fixture keeps
 * everything below a throw-away home, and the systemctl path handed to the unit picks the
 * situation: a file that does not exist plays a machine without systemd, /usr/bin/systemctl is the
 * real tool. Install and Uninstall report into two string streams, so the tests compare both the
 * files left on disk and the messages. Steps that run the real tool are left out where it cannot
 * be executed.
 */
#include "daemon/SystemdUserUnit.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <unistd.h>

#include "common/Error.h"
#include "tests/daemon/WatchdogTestHome.h"

namespace pellora
{
namespace
{
constexpr const char* kSystemctl = "/usr/bin/systemctl";

class SystemdUserUnitTest : public ::testing::Test
{
protected:
    [[nodiscard]] std::filesystem::path UnitDirectory() const { return m_home.Home() / ".config" / "systemd" / "user"; }
    // Enabling a unit with WantedBy=graphical-session.target means creating this symlink, so its
    // presence tells whether the unit is enabled.
    [[nodiscard]] std::filesystem::path WantsLink() const
    {
        return UnitDirectory() / "graphical-session.target.wants" / "plra_daemon.service";
    }
    [[nodiscard]] SystemdUserUnit Unit(const std::filesystem::path& systemctl) const
    {
        return {"plra_daemon", "PLRA Daemon", "/usr/bin/plra_daemon", systemctl};
    }
    // No test creates this file, so every attempt to run systemctl through it has to fail.
    [[nodiscard]] SystemdUserUnit UnitWithoutSystemd() const { return Unit(m_home.Scratch() / "no-systemctl"); }

    test::WatchdogTestHome m_home;
    std::ostringstream m_out;
    std::ostringstream m_err;
};

TEST_F(SystemdUserUnitTest, TheUnitRunsTheDaemonInTheGraphicalSession)
{
    // The text is compared as a whole, so a change in wording or order must be repeated here.
    // After only orders the start, while PartOf passes a stop or restart of the target on to the
    // daemon. With on-failure, a daemon that exits with 0 stays stopped.
    EXPECT_EQ(UnitWithoutSystemd().UnitText(),
              "# Written by \"plra_daemon --install\"; \"plra_daemon --uninstall\" removes it.\n"
              "[Unit]\n"
              "Description=PLRA Daemon\n"
              "PartOf=graphical-session.target\n"
              "After=graphical-session.target\n"
              "\n[Service]\n"
              "Type=simple\n"
              "ExecStart=/usr/bin/plra_daemon --run\n"
              "Restart=on-failure\n"
              "\n[Install]\n"
              "WantedBy=graphical-session.target\n");
}

TEST_F(SystemdUserUnitTest, ExecStartKeepsAnyProgramPathIntact)
{
    // systemd splits ExecStart at spaces and expands % and $, so a path has to be escaped to
    // arrive unchanged. The percent and dollar signs are doubled and need no quotes. A space,
    // semicolon, quote or backslash puts the path in double quotes, where a quote and a backslash
    // each get a backslash in front.
    const struct
    {
        const char* Path;
        const char* ExecStart;
    } cases[] = {
        {"/opt/my apps/plra_daemon", "ExecStart=\"/opt/my apps/plra_daemon\" --run\n"},
        {"/opt/100%/plra_daemon", "ExecStart=/opt/100%%/plra_daemon --run\n"},
        {"/opt/$HOME/plra_daemon", "ExecStart=/opt/$$HOME/plra_daemon --run\n"},
        {"/opt/a\"b\\c/plra_daemon", "ExecStart=\"/opt/a\\\"b\\\\c/plra_daemon\" --run\n"},
        {"/opt/x;y/plra_daemon", "ExecStart=\"/opt/x;y/plra_daemon\" --run\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Path);
        const SystemdUserUnit unit("plra_daemon", "PLRA Daemon", c.Path, kSystemctl);
        // The expected line includes its newline, so nothing may follow --run.
        EXPECT_NE(unit.UnitText().find(c.ExecStart), std::string::npos) << unit.UnitText();
    }
    // A line break would end the ExecStart entry in the middle of the path, and a bare name is not
    // an absolute path; both are refused with an Error.
    EXPECT_THROW((void)SystemdUserUnit("plra_daemon", "PLRA Daemon", "/opt/a\nb", kSystemctl).UnitText(), Error);
    EXPECT_THROW((void)SystemdUserUnit("plra_daemon", "PLRA Daemon", "plra_daemon", kSystemctl).UnitText(), Error);
}

TEST_F(SystemdUserUnitTest, WithoutSystemdTheUnitIsWrittenAndTheUserToldHowToEnableIt)
{
    const SystemdUserUnit unit = UnitWithoutSystemd();
    // Install must return normally here: failing to enable the unit is only reported on the error
    // stream, and the written file stays.
    unit.Install(m_out, m_err);

    const std::filesystem::path file = UnitDirectory() / "plra_daemon.service";
    EXPECT_EQ(unit.UnitFile(), file);
    EXPECT_EQ(test::ReadFile(file), unit.UnitText());
    EXPECT_NE(m_out.str().find(file.string()), std::string::npos) << m_out.str();
    EXPECT_NE(m_err.str().find("Could not enable plra_daemon.service"), std::string::npos) << m_err.str();
    EXPECT_NE(m_err.str().find("systemctl --user enable plra_daemon.service"), std::string::npos) << m_err.str();
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(WantsLink())));
}

TEST_F(SystemdUserUnitTest, FollowsXdgConfigHome)
{
    test::ScopedEnvironment environment;
    environment.Set("XDG_CONFIG_HOME", (m_home.Scratch() / "config").string());
    // A new unit is built after each change of the variable, so the result does not depend on
    // whether the unit reads it when constructed or when used.
    UnitWithoutSystemd().Install(m_out, m_err);
    EXPECT_TRUE(std::filesystem::exists(m_home.Scratch() / "config" / "systemd" / "user" / "plra_daemon.service"));

    // A relative value is not a valid XDG directory and is ignored.
    environment.Set("XDG_CONFIG_HOME", "relative");
    EXPECT_EQ(UnitWithoutSystemd().UnitFile(), UnitDirectory() / "plra_daemon.service");
}

TEST_F(SystemdUserUnitTest, InstallReportsAnUnwritableUnitDirectory)
{
    // A regular file in place of the directory stops even root, which missing write permission
    // would not.
    test::WriteFile(m_home.Home() / ".config", "a file where the directory belongs");
    EXPECT_THROW(UnitWithoutSystemd().Install(m_out, m_err), Error);
}

TEST_F(SystemdUserUnitTest, SystemctlEnablesTheUnitWithoutARunningUserManager)
{
    if (access(kSystemctl, X_OK) != 0) {
        GTEST_SKIP() << "systemd is not installed here (no " << kSystemctl << ")";
    }
    // Enabling only creates links on disk, so it can succeed although the fixture's environment
    // leads to no user manager.
    Unit(kSystemctl).Install(m_out, m_err);
    // Only the file name is compared, so the link may point to the unit by an absolute or a
    // relative path.
    EXPECT_EQ(std::filesystem::read_symlink(WantsLink()).filename(), "plra_daemon.service");
    EXPECT_NE(m_out.str().find("Enabled plra_daemon.service"), std::string::npos) << m_out.str();
    EXPECT_NE(m_out.str().find("No systemd user manager is reachable now"), std::string::npos) << m_out.str();
}

TEST_F(SystemdUserUnitTest, UninstallDisablesAndRemovesTheUnit)
{
    const bool haveSystemd = access(kSystemctl, X_OK) == 0;
    // Both passes use the same home, so the second relies on the first having removed its file and
    // link.
    for (const bool useSystemctl : {false, true}) {
        if (useSystemctl && !haveSystemd) {
            continue;
        }
        SCOPED_TRACE(useSystemctl ? "with systemctl" : "without systemd");
        const SystemdUserUnit unit = useSystemctl ? Unit(kSystemctl) : UnitWithoutSystemd();
        unit.Install(m_out, m_err);
        if (!useSystemctl) {
            // As an earlier installation with systemd would have left it.
            std::filesystem::create_directories(WantsLink().parent_path());
            std::filesystem::create_symlink(unit.UnitFile(), WantsLink());
        }
        // Drops what Install printed, so that the matches below can only come from Uninstall.
        m_out.str("");
        unit.Uninstall(m_out, m_err);
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(unit.UnitFile())));
        // With the unit file gone, a leftover link would dangle; symlink_status looks at the link
        // itself, where a check that follows it would report nothing there.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(WantsLink())));
        EXPECT_NE(m_out.str().find("Disabled plra_daemon.service"), std::string::npos) << m_out.str();
        EXPECT_NE(m_out.str().find("Removed " + unit.UnitFile().string()), std::string::npos) << m_out.str();
    }
}

TEST_F(SystemdUserUnitTest, UninstallWithNothingInstalledSaysSo)
{
    UnitWithoutSystemd().Uninstall(m_out, m_err);
    EXPECT_NE(m_out.str().find("plra_daemon.service is not installed"), std::string::npos) << m_out.str();
}
}  // namespace
}  // namespace pellora
