/*
 * Runs InstallBrowserTrust against real NSS databases in a temporary home and reads the outcome
 * back with certutil. A test lays out browser directories, calls the installation and then checks
 * the databases, the returned report or the text of the thrown error. MakeDatabase plants a second
 * authority in the databases it makes, so the checks also show that the user's own entries
 * survive. The environment is shared state: HOME decides which databases are found and PATH which
 * certutil runs, so both have to be in place before the installation is called, and PATH must lead
 * to certutil again before a helper uses it.
 */
#include "desktop/certificates/BrowserTrust.h"

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/ChildProcess.h"
#include "common/Error.h"
#include "tests/desktop/certificates/BrowserPackageHomes.h"
#include "tests/desktop/certificates/CertificateTestHome.h"
#include "tests/support/ErrorText.h"

namespace pellora
{
namespace
{
using test::ErrorTextOf;
namespace fs = std::filesystem;

// Has to equal the nickname the installation files the authority under. If the two drifted apart,
// ExpectAuthorityAbsent would pass without proving anything.
constexpr const char* kNickname = "Corvessa CA Root";
// Serves both as the common name of the second authority and as its nickname in the databases.
constexpr const char* kOtherNickname = "Someone Else CA";

enum class Format
{
    Sql,
    Legacy
};

// The prefix makes certutil use one format whatever its default is: "sql:" stands for cert9.db and
// key4.db, "dbm:" for cert8.db and key3.db. A directory /tmp/h/.pki/nssdb in Sql format becomes
// "sql:/tmp/h/.pki/nssdb".
std::string DatabaseArgument(const fs::path& directory, Format format)
{
    return (format == Format::Sql ? "sql:" : "dbm:") + directory.string();
}

// A callable without a result for ErrorTextOf. The report is dropped, so a test using this sees
// thrown errors but not a database that merely failed in the report; Described is for that.
void Install()
{
    static_cast<void>(InstallBrowserTrust());
}

// How the report names each database, in its order, with what became of it.
std::vector<std::string> Described(const BrowserTrustReport& report)
{
    std::vector<std::string> lines;
    for (const BrowserTrustResult& result : report) {
        const BrowserDatabase& database = result.Database;
        // The profile part is left out when the profile is empty, as for the shared database.
        // Browser "Firefox" with profile "default" gives "Firefox, profile default: ".
        std::string line = database.Browser + (database.Profile.empty() ? "" : ", profile " + database.Profile) + ": ";
        // An outcome other than the first two reads as "failed". The error text is not part of the
        // line, so tests that care about it look at the result itself.
        line += result.Outcome == TrustOutcome::Installed      ? "installed"
                : result.Outcome == TrustOutcome::AlreadyThere ? "already there"
                                                               : "failed";
        lines.push_back(line);
    }
    return lines;
}

// The trust flags of every entry with the nickname, as certutil lists them.
std::vector<std::string> Trusts(const std::string& database, const std::string& nickname)
{
    const CommandResult listed = RunCommand("certutil", {"-L", "-d", database});
    // EXPECT rather than ASSERT, because ASSERT can only be used in a function returning void.
    // After a failed listing the function goes on and the test is already marked as failed.
    EXPECT_TRUE(listed.Success) << database << ": " << listed.ErrorOutput;
    std::vector<std::string> trusts;
    std::istringstream lines(listed.Output);
    for (std::string line; std::getline(lines, line);) {
        // The nickname must start the line and be followed by two blanks of certutil's column
        // padding. A longer name such as "Corvessa CA Root 2" has a blank and a digit there and is
        // not counted. Duplicate entries give one element each, which is how callers notice them.
        if (line.rfind(nickname + "  ", 0) == 0) {
            std::istringstream words(line.substr(nickname.size()));
            std::string trust;
            // Extraction skips the padding and stops at the next blank, so a rest of "      C,,  "
            // yields "C,,".
            words >> trust;
            trusts.push_back(trust);
        }
    }
    return trusts;
}

// Real NSS databases in a throw-away home, made and read with the real certutil.
class BrowserTrustTest : public testing::Test
{
protected:
    // A fatal failure in here keeps googletest from running the test body, so a machine without
    // the tools gets one clear message instead of a trail of failed checks.
    void SetUp() override
    {
        // Asks only whether the program could be started: a non-zero exit status after -H is
        // accepted, a negative one is not.
        ASSERT_TRUE(RunCommand("certutil", {"-H"}).ExitStatus >= 0) << "certutil is needed (package libnss3-tools)";
        // An authority of the user's own, present in every database made here.
        const CommandResult made =
            RunCommand("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                   (m_home.Home() / "other.key").string(), "-out", OtherAuthority(), "-subj",
                                   std::string("/CN=") + kOtherNickname, "-days", "30"});
        ASSERT_TRUE(made.Success) << made.ErrorOutput;
    }

    // SetUp writes this file and MakeDatabase imports it, so it has to exist before the first
    // database is made.
    [[nodiscard]] std::string OtherAuthority() const { return (m_home.Home() / "other.pem").string(); }
    [[nodiscard]] fs::path Shared() const { return m_home.Home() / ".pki/nssdb"; }
    [[nodiscard]] fs::path Profile(const std::string& name) const { return m_home.Home() / ".mozilla/firefox" / name; }

    // A new database in the directory, holding the user's own authority.
    void MakeDatabase(const fs::path& directory, Format format)
    {
        // certutil -N expects the directory to exist. One that is already there is no error.
        fs::create_directories(directory);
        const std::string database = DatabaseArgument(directory, format);
        // Without --empty-password certutil would ask for a password and the test would wait for
        // input.
        const CommandResult made = RunCommand("certutil", {"-N", "-d", database, "--empty-password"});
        // ASSERT leaves this helper only. The calling test carries on, though it is already marked
        // as failed.
        ASSERT_TRUE(made.Success) << made.ErrorOutput;
        // The trust fields stand for TLS, e-mail and object signing, in that order. "C,," trusts
        // the authority to issue TLS server certificates and gives it nothing else.
        const CommandResult added =
            RunCommand("certutil", {"-A", "-d", database, "-n", kOtherNickname, "-t", "C,,", "-i", OtherAuthority()});
        ASSERT_TRUE(added.Success) << added.ErrorOutput;
    }

    // Exactly one "Corvessa CA Root", trusted "C,,", and it is the current ca.cert;
    // the user's own entry is still there.
    void ExpectAuthorityInstalled(const std::string& database)
    {
        // Tests call this for several databases in a row; the trace adds the path to failures that
        // do not print it themselves.
        SCOPED_TRACE(database);
        // Comparing with a list of one element catches a missing entry, a doubled one and wrong
        // flags in a single check.
        EXPECT_EQ(Trusts(database, kNickname), std::vector<std::string>{"C,,"});
        const CommandResult exported = RunCommand("certutil", {"-L", "-d", database, "-n", kNickname, "-a"});
        const std::vector<openssl::X509Ptr> certificates = test::ReadPemCertificates(exported.Output);
        // Has to be fatal, since front() below needs a certificate to be there.
        ASSERT_EQ(certificates.size(), 1U) << exported.Output << exported.ErrorOutput;
        // Read anew at each call, so after a change of vault the comparison is with the new
        // authority and not with the one installed first.
        const openssl::X509Ptr current = test::ReadSinglePemCertificate(m_home.AuthorityCopy());
        EXPECT_TRUE(test::SameCertificate(certificates.front().get(), current.get()));
        EXPECT_EQ(Trusts(database, kOtherNickname), std::vector<std::string>{"C,,"});
    }

    // Static because it uses nothing of the fixture's home, so it also fits databases in another
    // home. Requiring the user's own entry keeps an unreadable or emptied database from passing as
    // one that simply lacks the authority.
    static void ExpectAuthorityAbsent(const std::string& database)
    {
        EXPECT_TRUE(Trusts(database, kNickname).empty()) << database;
        EXPECT_EQ(Trusts(database, kOtherNickname), std::vector<std::string>{"C,,"}) << database;
    }

    void ExpectNoWorkingCopiesLeft() const
    {
        // is_empty throws if the directory itself is gone, so deleting the whole temporary
        // directory would not pass either.
        EXPECT_TRUE(fs::is_empty(m_home.TempDirectory())) << "working copies were left behind";
    }

    // googletest builds a new fixture for each test, so this home is fresh every time and exists
    // before SetUp runs.
    test::CertificateTestHome m_home;
};

TEST_F(BrowserTrustTest, SharedDatabaseAndFirefoxProfileGetTheAuthorityOnceWhenRunTwice)
{
    MakeDatabase(Shared(), Format::Sql);
    MakeDatabase(Profile("ab12cd34.default"), Format::Sql);

    // The checks run after both rounds: the first proves that the entry arrives, the second that a
    // repeated installation neither doubles nor damages it.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        InstallBrowserTrust();
        ExpectAuthorityInstalled(DatabaseArgument(Shared(), Format::Sql));
        ExpectAuthorityInstalled(DatabaseArgument(Profile("ab12cd34.default"), Format::Sql));
        ExpectNoWorkingCopiesLeft();
    }
}

TEST_F(BrowserTrustTest, RecreatedVaultReplacesTheOldAuthority)
{
    MakeDatabase(Shared(), Format::Sql);
    MakeDatabase(Profile("ab12cd34.default"), Format::Sql);
    InstallBrowserTrust();
    // Must be read before the second installation, which puts the new authority at the same path.
    const openssl::X509Ptr old = test::ReadSinglePemCertificate(m_home.AuthorityCopy());

    test::WriteFile(m_home.VaultFile(), "");  // an unreadable vault is made anew
    InstallBrowserTrust();
    const openssl::X509Ptr renewed = test::ReadSinglePemCertificate(m_home.AuthorityCopy());
    // Fatal because the checks below mean nothing unless the authority really changed: with the
    // same certificate they would pass even if no entry had been replaced.
    ASSERT_FALSE(test::SameCertificate(old.get(), renewed.get()));
    // Old and new share one nickname, so an entry added beside the old one would show up here as a
    // second element.
    ExpectAuthorityInstalled(DatabaseArgument(Shared(), Format::Sql));
    ExpectAuthorityInstalled(DatabaseArgument(Profile("ab12cd34.default"), Format::Sql));
}

TEST_F(BrowserTrustTest, LegacyDatabasesGetTheAuthorityInTheirOwnFormat)
{
    // The attempt is made in a directory of its own, so that whatever it leaves behind does not
    // end up in the home under test.
    const test::TemporaryDirectory probe;
    if (!RunCommand("certutil", {"-N", "-d", DatabaseArgument(probe.Path(), Format::Legacy), "--empty-password"})
             .Success) {
        GTEST_SKIP() << "this certutil can no longer make legacy (cert8.db/key3.db) databases";
    }
    MakeDatabase(Shared(), Format::Legacy);
    MakeDatabase(Profile("ab12cd34.default"), Format::Legacy);

    InstallBrowserTrust();
    // Read back as legacy databases: the cert8.db files themselves hold the entry.
    ExpectAuthorityInstalled(DatabaseArgument(Shared(), Format::Legacy));
    ExpectAuthorityInstalled(DatabaseArgument(Profile("ab12cd34.default"), Format::Legacy));
    // A cert9.db here would mean that the profile had been opened as an SQL database and a second,
    // separate store had been made beside the legacy one.
    EXPECT_FALSE(fs::exists(Profile("ab12cd34.default") / "cert9.db"));
}

TEST_F(BrowserTrustTest, FirefoxIsSkippedUnlessExactlyOneDefaultProfileHasADatabase)
{
    // None of these cases writes a profiles.ini, so a profile can be found by its directory name
    // alone. Two names ending in ".default" are ambiguous, "default-release" does not count, and
    // in the last case the one matching directory holds no database, which must not make the
    // installation fall back to the other profile.
    const struct
    {
        const char* Name;
        std::vector<std::string> ProfilesWithDatabase;
        std::vector<std::string> EmptyProfiles;
    } cases[] = {
        {"no profile", {}, {}},
        {"two default profiles", {"one.default", "two.default"}, {}},
        {"release profile only", {"ab12.default-release"}, {}},
        {"default profile without database", {"ab12.default-release"}, {"cd34.default"}},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.Name);
        const test::CertificateTestHome home;  // points HOME at a fresh directory for this case
        // Paths come from the case's own home. Shared() and Profile() would lead to the fixture's
        // home, which HOME no longer points at.
        const fs::path shared = home.Home() / ".pki/nssdb";
        const fs::path firefox = home.Home() / ".mozilla/firefox";
        fs::create_directories(firefox);
        // The fixture's m_home still exists beside the new home, so the authority that
        // MakeDatabase imports from it can be read.
        MakeDatabase(shared, Format::Sql);
        for (const std::string& profile : item.ProfilesWithDatabase) {
            MakeDatabase(firefox / profile, Format::Sql);
        }
        for (const std::string& profile : item.EmptyProfiles) {
            fs::create_directories(firefox / profile);
        }

        // Skipping Firefox is not an error, and the next check shows that the shared database is
        // filled all the same.
        EXPECT_EQ(ErrorTextOf(Install), "");
        // ExpectAuthorityInstalled does not fit here: it compares with the copy in the fixture's
        // home, while this installation worked in the case's home.
        EXPECT_EQ(Trusts(DatabaseArgument(shared, Format::Sql), kNickname), std::vector<std::string>{"C,,"});
        for (const std::string& profile : item.ProfilesWithDatabase) {
            ExpectAuthorityAbsent(DatabaseArgument(firefox / profile, Format::Sql));
        }
        for (const std::string& profile : item.EmptyProfiles) {
            EXPECT_TRUE(fs::is_empty(firefox / profile));
        }
        EXPECT_TRUE(fs::is_empty(home.TempDirectory()));
    }
}

TEST_F(BrowserTrustTest, EveryBrowserDatabaseGetsTheAuthorityOnceAndNoneIsMade)
{
    const fs::path firefox = m_home.Home() / ".mozilla/firefox";
    const fs::path snapFirefox = m_home.Home() / "snap/firefox/common/.mozilla/firefox";
    const fs::path flatpakFirefox = m_home.Home() / ".var/app/org.mozilla.firefox/.mozilla/firefox";
    const fs::path snapChromium = m_home.Home() / "snap/chromium/current/.pki/nssdb";
    // A snap's "current" is a link to its revision.
    fs::create_directories(m_home.Home() / "snap/chromium/2561");
    // The target is relative to the directory of the link. The link has to exist before the
    // databases are made, or create_directories would make "current" a real directory.
    fs::create_directory_symlink("2561", m_home.Home() / "snap/chromium/current");

    const std::vector<fs::path> databases = {
        Shared(),
        snapChromium,
        firefox / "ab12.default",          // found by its name and listed too
        firefox / "cd34.default-release",  // listed with a relative path
        m_home.Home() / "elsewhere/work",  // listed with an absolute path
        snapFirefox / "ef56.default",
        flatpakFirefox / "gh78.default-release",
    };
    for (const fs::path& directory : databases) {
        MakeDatabase(directory, Format::Sql);
    }
    fs::create_directories(firefox / "ij90.default-esr");  // listed, but Firefox never made its database
    // The Install section names the same profile as Profile0, and ab12.default is found by name as
    // well as listed; neither may lead to a second addition. Profile3 exists without a database,
    // Profile4 does not exist at all, and General is not a profile.
    test::WriteFile(firefox / "profiles.ini", "[Install4F96D1932A9F858E]\nDefault=cd34.default-release\n"
                                              "[Profile0]\nIsRelative=1\nPath=cd34.default-release\n"
                                              "[Profile1]\nIsRelative=1\nPath=ab12.default\n"
                                              "[Profile2]\nIsRelative=0\nPath=" +
                                                  (m_home.Home() / "elsewhere/work").string() +
                                                  "\n"
                                                  "[Profile3]\nIsRelative=1\nPath=ij90.default-esr\n"
                                                  "[Profile4]\nIsRelative=1\nPath=gone.default\n"
                                                  "[General]\nVersion=2\n");
    test::WriteFile(snapFirefox / "profiles.ini", "[Profile0]\nIsRelative=1\nPath=ef56.default\n");
    test::WriteFile(flatpakFirefox / "profiles.ini", "[Profile0]\nIsRelative=1\nPath=gh78.default-release\n");

    // The real certutil behind a wrapper that notes each addition.
    const CommandResult real = RunCommand("/bin/sh", {"-c", "command -v certutil"});
    // The real path must be known before PATH changes; looked up afterwards, it would be the
    // wrapper, which would then start itself without end.
    ASSERT_TRUE(real.Success);
    const fs::path log = m_home.Home() / "certutil.log";
    const fs::path bin = m_home.Home() / "bin";
    // The blanks around $* let " -A " match as a whole word wherever it stands: "-A -d x" is
    // tested as " -A -d x ". Each match adds one line to the log, and exec hands the arguments on
    // unchanged. The output of "command -v" is cut at its newline to leave the bare path.
    test::WriteFile(bin / "certutil", "#!/bin/sh\ncase \" $* \" in *\" -A \"*) echo \"$*\" >> '" + log.string() +
                                          "';; esac\nexec '" + real.Output.substr(0, real.Output.find('\n')) +
                                          "' \"$@\"\n");
    // The shell script needs its execute permission to be run through PATH.
    fs::permissions(bin / "certutil", fs::perms::owner_all);
    // The old PATH stays behind the wrapper's directory, so other programs are still found.
    m_home.Environment().Set("PATH", bin.string() + ":" + std::getenv("PATH"));

    // Run twice: the second finds every database filled and adds nothing.
    for (int run = 0; run < 2; ++run) {
        InstallBrowserTrust();
        std::istringstream additions(test::ReadFile(log));
        std::size_t count = 0;
        for (std::string line; std::getline(additions, line);) {
            ++count;
        }
        // The log is not cleared between the rounds, so the total stays at seven; a single
        // addition in the second round would make it eight. The additions by MakeDatabase came
        // before the wrapper was in PATH and are not in the log.
        EXPECT_EQ(count, databases.size()) << run << "\n" << test::ReadFile(log);
        for (const fs::path& directory : databases) {
            ExpectAuthorityInstalled(DatabaseArgument(directory, Format::Sql));
        }
    }
    // certutil could have made a database in the listed but empty profile, so both the empty and
    // the missing directory are checked to be as before.
    EXPECT_TRUE(fs::is_empty(firefox / "ij90.default-esr"));
    EXPECT_FALSE(fs::exists(firefox / "gone.default"));
    ExpectNoWorkingCopiesLeft();
}

TEST_F(BrowserTrustTest, BrowserDirectoriesWithoutDatabasesAreLeftAlone)
{
    // The directories exist and the profiles are listed, so the lack of a database is the one
    // thing that can keep the installation away from them.
    const std::vector<fs::path> directories = {
        Shared(),
        m_home.Home() / "snap/chromium/current/.pki/nssdb",
        m_home.Home() / ".mozilla/firefox/ab12.default-release",
        m_home.Home() / "snap/firefox/common/.mozilla/firefox/cd34.default",
        m_home.Home() / ".var/app/org.mozilla.firefox/.mozilla/firefox/ef56.default-release",
    };
    for (const fs::path& directory : directories) {
        fs::create_directories(directory);
    }
    test::WriteFile(m_home.Home() / ".mozilla/firefox/profiles.ini",
                    "[Profile0]\nIsRelative=1\nPath=ab12.default-release\n");
    test::WriteFile(m_home.Home() / "snap/firefox/common/.mozilla/firefox/profiles.ini",
                    "[Profile0]\nIsRelative=1\nPath=cd34.default\n");
    test::WriteFile(m_home.Home() / ".var/app/org.mozilla.firefox/.mozilla/firefox/profiles.ini",
                    "[Profile0]\nIsRelative=1\nPath=ef56.default-release\n");

    EXPECT_EQ(ErrorTextOf(Install), "");
    for (const fs::path& directory : directories) {
        EXPECT_TRUE(fs::is_empty(directory)) << directory;
    }
    ExpectNoWorkingCopiesLeft();
}

TEST_F(BrowserTrustTest, MissingCertutilIsReportedOnlyWhenADatabaseNeedsIt)
{
    const test::TemporaryDirectory emptyBin;
    // An empty directory as the whole PATH makes certutil impossible to find while the rest of the
    // home stays usable.
    m_home.Environment().Set("PATH", emptyBin.Path().string());

    // Nothing to change: nothing to report.
    EXPECT_EQ(ErrorTextOf(Install), "");

    // The fixture needs certutil itself to make the database, so the empty PATH is lifted for that
    // step and set again for the installation.
    m_home.Environment().Unset("PATH");
    MakeDatabase(Shared(), Format::Sql);
    m_home.Environment().Set("PATH", emptyBin.Path().string());
    const std::string message = ErrorTextOf(Install);
    // The text has to name both the program and the package that brings it, so that the user can
    // act on it.
    EXPECT_NE(message.find("certutil"), std::string::npos) << message;
    EXPECT_NE(message.find("libnss3-tools"), std::string::npos) << message;
    m_home.Environment().Unset("PATH");
    ExpectAuthorityAbsent(DatabaseArgument(Shared(), Format::Sql));
}

TEST_F(BrowserTrustTest, DatabaseThatRefusesTheAuthorityIsReportedAndTheOthersStillGetIt)
{
    // The files exist, so the place counts as having a database, but certutil cannot open them.
    test::WriteFile(Shared() / "cert9.db", "this is no database");
    test::WriteFile(Shared() / "key4.db", "this is no database");
    MakeDatabase(Profile("ab12cd34.default"), Format::Sql);

    const BrowserTrustReport report = InstallBrowserTrust();
    // The broken database comes first in the report, so the second line proves that the
    // installation goes on after a failure. No error is thrown for it, unlike for a missing
    // certutil.
    EXPECT_EQ(Described(report),
              (std::vector<std::string>{"Chrome and Chromium: failed", "Firefox, profile default: installed"}));
    // Fatal because report[0] is read next.
    ASSERT_EQ(report.size(), 2U);
    EXPECT_EQ(report[0].Database.Directory, Shared().string());
    // Matches just the common start of NSS error names, so the test does not depend on which of
    // them certutil gives.
    EXPECT_NE(report[0].Error.find("SEC_ERROR"), std::string::npos) << "certutil's own words: " << report[0].Error;
    ExpectAuthorityInstalled(DatabaseArgument(Profile("ab12cd34.default"), Format::Sql));
}

// Each package of the table, named as the user is shown it. At every start the
// installation runs again: a database that holds the authority costs a
// listing and is left as it is; one whose entry was spoilt gets it again.
TEST_F(BrowserTrustTest, EveryBrowserPackageIsFilledOnceAndNamedInTheReport)
{
    // Both lists follow the order of the table, so the comparisons below pin the order of the
    // report along with its words.
    std::vector<std::string> installed;
    std::vector<std::string> alreadyThere;
    for (const test::BrowserDatabasePlace& place : test::kBrowserDatabasePlaces) {
        test::MakeBrowserDatabase(m_home.Home(), place);
        installed.push_back(std::string(place.Shown) + ": installed");
        alreadyThere.push_back(std::string(place.Shown) + ": already there");
    }

    EXPECT_EQ(Described(InstallBrowserTrust()), installed);
    for (const test::BrowserDatabasePlace& place : test::kBrowserDatabasePlaces) {
        EXPECT_TRUE(test::HoldsAuthority(m_home.Home() / place.Directory, m_home.AuthorityCopy())) << place.Shown;
    }
    EXPECT_EQ(Described(InstallBrowserTrust()), alreadyThere);

    // The user took the trust away in one browser, and a new browser appeared.
    const fs::path spoilt = m_home.Home() / test::kBrowserDatabasePlaces[0].Directory;
    // Empty flags leave the certificate in the database but take its trust away. The next run must
    // treat such an entry as not installed, although the nickname is found.
    ASSERT_TRUE(RunCommand("certutil", {"-M", "-d", test::SqlDatabase(spoilt), "-n", kNickname, "-t", ",,"}).Success);
    const fs::path added = m_home.Home() / ".mozilla/firefox/xy99.default-esr";
    test::MakeBrowserDatabase(m_home.Home(), {"Firefox, profile default-esr", ".mozilla/firefox/xy99.default-esr"});
    std::vector<std::string> expected = alreadyThere;
    expected[0] = installed[0];
    // Listed after the Debian Firefox's first profile.
    expected.insert(expected.begin() + 7, "Firefox, profile default-esr: installed");
    EXPECT_EQ(Described(InstallBrowserTrust()), expected);
    EXPECT_TRUE(test::HoldsAuthority(spoilt, m_home.AuthorityCopy()));
    EXPECT_TRUE(test::HoldsAuthority(added, m_home.AuthorityCopy()));
    ExpectNoWorkingCopiesLeft();
}

// Only the shared database exists: no other package's folder is made.
TEST_F(BrowserTrustTest, MissingPackagesGetNoDatabase)
{
    MakeDatabase(Shared(), Format::Sql);
    EXPECT_EQ(Described(InstallBrowserTrust()), std::vector<std::string>{"Chrome and Chromium: installed"});
    // The top folders of the snap, Flatpak and ordinary Firefox locations; if one of them exists,
    // something was created on the way to a database.
    for (const char* folder : {"snap", ".var", ".mozilla"}) {
        EXPECT_FALSE(fs::exists(m_home.Home() / folder)) << folder;
    }
}

TEST_F(BrowserTrustTest, VaultFailureStopsBeforeAnyDatabase)
{
    MakeDatabase(Shared(), Format::Sql);
    // A directory in the place of the vault file makes opening it fail. This differs from a vault
    // file with unreadable content, which RecreatedVaultReplacesTheOldAuthority shows being made
    // anew.
    fs::create_directories(m_home.VaultFile());  // a vault that cannot be opened

    EXPECT_EQ(ErrorTextOf(Install),
              "Could not open the certificate vault. Please verify if another process is using it.");
    // The database was ready to be filled, so its missing entry shows that the error came before
    // the databases were changed.
    ExpectAuthorityAbsent(DatabaseArgument(Shared(), Format::Sql));
}
}  // namespace
}  // namespace pellora
