#include "common/SettingsStore.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/Error.h"
#include "tests/support/TemporaryDirectory.h"

namespace pellora
{
namespace
{
namespace fs = std::filesystem;

constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

class SettingsStoreTest : public ::testing::Test
{
protected:
    [[nodiscard]] fs::path File() const { return m_directory / "plra.config"; }
    [[nodiscard]] std::string Contents() const { return test::ReadFile(File()); }

    [[nodiscard]] std::vector<std::string> DirectoryEntries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_directory.Path())) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    test::TemporaryDirectory m_directory;
};

TEST_F(SettingsStoreTest, FirstStartReadsDefaultsAndWritesNothing)
{
    const SettingsStore store(File());
    EXPECT_TRUE(store.GetSettingBoolean("AutoRestart", true));
    EXPECT_FALSE(store.GetSettingBoolean("AutoRestart", false));
    EXPECT_EQ(store.GetSettingString("AutoRestart"), "");
    EXPECT_EQ(store.GetSettingInteger("AutoRestart"), 0);
    EXPECT_FALSE(fs::exists(File()));
}

TEST_F(SettingsStoreTest, FileWithOnlyAutoRestartHasTheExactBytes)
{
    SettingsStore store(File());
    store.SetSettingBoolean("AutoRestart", false);
    EXPECT_EQ(Contents(), std::string(kDeclaration) + "<CONFIG AutoRestart=\"False\"/>\n");
    store.SetSettingBoolean("AutoRestart", true);
    EXPECT_EQ(Contents(), std::string(kDeclaration) + "<CONFIG AutoRestart=\"True\"/>\n");

    const SettingsStore reread(File());
    EXPECT_TRUE(reread.GetSettingBoolean("AutoRestart", false));
}

TEST_F(SettingsStoreTest, BooleansReadInAnyLetterCaseElseTheDefault)
{
    const struct
    {
        std::string Text;
        std::optional<bool> Expected;  // empty: the caller's default
    } cases[] = {
        {"TRUE", true},      {"true", true},     {"True", true},          {"tRuE", true},
        {"FALSE", false},    {"false", false},   {"False", false},        {"yes", std::nullopt},
        {"1", std::nullopt}, {"", std::nullopt}, {" true", std::nullopt}, {"truex", std::nullopt},
    };
    for (const auto& c : cases) {
        test::WriteFile(File(), std::string(kDeclaration) + "<CONFIG AutoRestart=\"" + c.Text + "\"/>\n");
        const SettingsStore store(File());
        EXPECT_EQ(store.GetSettingBoolean("AutoRestart", true), c.Expected.value_or(true)) << '"' << c.Text << '"';
        EXPECT_EQ(store.GetSettingBoolean("AutoRestart", false), c.Expected.value_or(false)) << '"' << c.Text << '"';
    }
}

TEST_F(SettingsStoreTest, IntegersReadAsZeroWhenMissingOrNotANumber)
{
    test::WriteFile(File(), "<CONFIG A=\"42\" B=\"-7\" C=\"x\" D=\"12x\" E=\"99999999999\" F=\"\"/>");
    const SettingsStore store(File());
    EXPECT_EQ(store.GetSettingInteger("A"), 42);
    EXPECT_EQ(store.GetSettingInteger("B"), -7);
    for (const char* key : {"C", "D", "E", "F", "Missing"}) {
        EXPECT_EQ(store.GetSettingInteger(key), 0) << key;
    }
}

TEST_F(SettingsStoreTest, SettingTheSameValueDoesNotRewriteTheFile)
{
    SettingsStore store(File());
    store.SetSettingBoolean("AutoRestart", false);
    // Plant a marker behind the store's back: a rewrite would drop it.
    const std::string planted = std::string(kDeclaration) + "<CONFIG AutoRestart=\"False\" Marker=\"1\"/>\n";
    test::WriteFile(File(), planted);
    store.SetSettingBoolean("AutoRestart", false);
    store.SetSettingString("AutoRestart", "False");
    store.DeleteSetting("NotThere");
    EXPECT_EQ(Contents(), planted);
}

TEST_F(SettingsStoreTest, UnknownAttributesAndElementsSurvive)
{
    test::WriteFile(File(), std::string(kDeclaration) +
                                "<CONFIG Other=\"x &amp; y\" AutoRestart=\"True\">\n"
                                "\t<Printer name=\"a\">\n\t\t<Tray size=\"A4\" />\n\t</Printer>\n"
                                "\t<Note lang=\"en\">some &lt;text&gt;</Note>\n"
                                "\t<Empty></Empty>\n"
                                "</CONFIG>\n");
    SettingsStore store(File());
    store.SetSettingBoolean("AutoRestart", false);

    const std::string contents = Contents();
    EXPECT_EQ(contents.rfind(kDeclaration, 0), 0U);
    EXPECT_EQ(contents.find(" />"), std::string::npos) << contents;
    EXPECT_NE(contents.find("<Tray size=\"A4\"/>"), std::string::npos) << contents;
    EXPECT_NE(contents.find("<Empty/>"), std::string::npos) << contents;
    EXPECT_NE(contents.find("<Note lang=\"en\">some &lt;text&gt;</Note>"), std::string::npos) << contents;

    const SettingsStore reread(File());
    EXPECT_FALSE(reread.GetSettingBoolean("AutoRestart", true));
    EXPECT_EQ(reread.GetSettingString("Other"), "x & y");
    EXPECT_EQ(reread.GetSettingString("Printer/name"), "a");
    EXPECT_EQ(reread.GetSettingString("Printer/Tray/size"), "A4");
    EXPECT_EQ(reread.GetSettingString("Note/lang"), "en");
}

TEST_F(SettingsStoreTest, ValuesAreEscapedAndReadBackUnchanged)
{
    const std::string value = "a&b<c>\"d\" 'e'\tf\ng\r\x01 \xC3\xA9";
    {
        SettingsStore store(File());
        store.SetSettingString("Text", value);
    }
    EXPECT_EQ(Contents().find('\n', kDeclaration.size()), Contents().size() - 1) << "one line for the root";
    const SettingsStore reread(File());
    EXPECT_EQ(reread.GetSettingString("Text"), value);
}

TEST_F(SettingsStoreTest, PathKeysAddressNestedElements)
{
    SettingsStore store(File());
    store.SetSettingString("a/b/c", "1");
    store.SetSettingString("/a/d", "2");
    EXPECT_EQ(store.GetSettingString("a/b/c"), "1");
    EXPECT_EQ(store.GetSettingString("/a/b/c"), "1");
    EXPECT_EQ(store.GetSettingInteger("a/d"), 2);
    EXPECT_EQ(store.GetSettingString("a/b/d"), "");
    EXPECT_EQ(store.GetSettingString("x/y/c"), "");

    const SettingsStore reread(File());
    EXPECT_EQ(reread.GetSettingString("a/b/c"), "1");
    EXPECT_EQ(reread.GetSettingString("c"), "");  // not an attribute of the root
    EXPECT_NE(Contents().find("<b c=\"1\"/>"), std::string::npos) << Contents();
}

TEST_F(SettingsStoreTest, DeleteRemovesElementsLeftEmpty)
{
    SettingsStore store(File());
    store.SetSettingBoolean("AutoRestart", true);
    store.SetSettingString("a/b/c", "1");
    store.SetSettingString("a/d", "2");

    store.DeleteSetting("a/b/c");
    EXPECT_EQ(Contents().find("<b"), std::string::npos) << Contents();
    EXPECT_EQ(SettingsStore(File()).GetSettingString("a/d"), "2");

    store.DeleteSetting("a/d");
    EXPECT_EQ(Contents(), std::string(kDeclaration) + "<CONFIG AutoRestart=\"True\"/>\n");

    store.DeleteSetting("AutoRestart");
    EXPECT_EQ(Contents(), std::string(kDeclaration) + "<CONFIG/>\n");
    EXPECT_TRUE(store.GetSettingBoolean("AutoRestart", true));
}

TEST_F(SettingsStoreTest, MalformedFileThrowsTheReadersMessage)
{
    const struct
    {
        std::string Contents;
        std::string Message;
    } cases[] = {
        {"", "No document element found"},
        {std::string(kDeclaration) + "<CONFIG AutoRest", ""},
        {std::string(kDeclaration) + "<CONFIG AutoRestart=\"True\">", ""},
        {"not xml at all", ""},
    };
    for (const auto& c : cases) {
        test::WriteFile(File(), c.Contents);
        try {
            const SettingsStore store(File());
            ADD_FAILURE() << "accepted: " << c.Contents;
        } catch (const Error& error) {
            EXPECT_STRNE(error.what(), "");
            if (!c.Message.empty()) {
                EXPECT_EQ(error.what(), c.Message);
            }
        }
    }
}

TEST_F(SettingsStoreTest, OtherRootNameIsKept)
{
    test::WriteFile(File(), "<OTHER x=\"1\"/>");
    SettingsStore store(File());
    EXPECT_EQ(store.GetSettingString("x"), "1");
    store.SetSettingString("y", "2");
    EXPECT_EQ(Contents(), std::string(kDeclaration) + "<OTHER x=\"1\" y=\"2\"/>\n");
}

TEST_F(SettingsStoreTest, InvalidKeysAreRefused)
{
    SettingsStore store(File());
    for (const char* key : {"", "/", "a b", "a//b", "a/", "1a", "a<b"}) {
        EXPECT_THROW(store.SetSettingString(key, "v"), Error) << key;
        EXPECT_EQ(store.GetSettingString(key), "") << key;
    }
    EXPECT_FALSE(fs::exists(File()));
}

TEST_F(SettingsStoreTest, FailedSaveThrowsKeepsTheValueAndWritesItLater)
{
    const fs::path directory = m_directory / "later";
    SettingsStore store(directory / "plra.config");
    try {
        store.SetSettingBoolean("AutoRestart", false);
        ADD_FAILURE() << "saved into a missing directory";
    } catch (const Error& error) {
        EXPECT_NE(std::string(error.what()).find((directory / "plra.config").string()), std::string::npos)
            << error.what();
    }
    EXPECT_FALSE(store.GetSettingBoolean("AutoRestart", true));

    fs::create_directory(directory);
    store.SetSettingBoolean("AutoRestart", false);  // unchanged, but still unsaved
    EXPECT_EQ(test::ReadFile(directory / "plra.config"),
              std::string(kDeclaration) + "<CONFIG AutoRestart=\"False\"/>\n");
}

TEST_F(SettingsStoreTest, SaveIntoAReadOnlyDirectoryThrows)
{
    test::WriteFile(File(), std::string(kDeclaration) + "<CONFIG AutoRestart=\"True\"/>\n");
    fs::permissions(m_directory.Path(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                            fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    // 0 when the save threw and the value stayed in memory.
    const auto attempt = [this] {
        SettingsStore store(File());
        try {
            store.SetSettingBoolean("AutoRestart", false);
            return 1;
        } catch (const Error&) {
            return store.GetSettingBoolean("AutoRestart", true) ? 3 : 0;
        }
    };
    if (::geteuid() != 0) {
        EXPECT_EQ(attempt(), 0);
    } else {
        // Root writes anywhere: try it from a child that has given up root.
        const passwd* nobody = ::getpwnam("nobody");
        if (nobody == nullptr) {
            GTEST_SKIP() << "no account to drop root to";
        }
        ::chmod(File().c_str(), 0644);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const bool dropped = ::setgid(nobody->pw_gid) == 0 && ::setuid(nobody->pw_uid) == 0;
            ::_exit(dropped ? attempt() : 2);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    EXPECT_EQ(Contents(), std::string(kDeclaration) + "<CONFIG AutoRestart=\"True\"/>\n");
    EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"plra.config"});
}

TEST_F(SettingsStoreTest, SaveReplacesTheFileWholeAndLeavesNoTemporaryFiles)
{
    SettingsStore store(File());
    store.SetSettingBoolean("AutoRestart", false);
    struct stat info
    {
    };
    ASSERT_EQ(::stat(File().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644U);

    // A reader that opened the old file keeps seeing it complete.
    ::chmod(File().c_str(), 0600);
    std::ifstream reader(File(), std::ios::binary);
    store.SetSettingString("a/b", "1");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(reader), std::istreambuf_iterator<char>()),
              std::string(kDeclaration) + "<CONFIG AutoRestart=\"False\"/>\n");
    ASSERT_EQ(::stat(File().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600U);  // the mode of the file it replaced
    EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"plra.config"});

    // A failure after the temporary file was written removes it again.
    SettingsStore blocked(m_directory / "blocked");
    fs::create_directory(m_directory / "blocked");
    EXPECT_THROW(blocked.SetSettingBoolean("AutoRestart", true), Error);
    auto entries = DirectoryEntries();
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"blocked", "plra.config"}));
}

TEST_F(SettingsStoreTest, LoadSettingsCreatesOneDirectoryLevel)
{
    const fs::path directory = m_directory / "plra";
    const SettingsStore store = SettingsStore::LoadSettings(directory);
    EXPECT_TRUE(fs::is_directory(directory));
    EXPECT_EQ(store.FileName(), directory / "plra.config");
    EXPECT_FALSE(fs::exists(store.FileName()));

    const fs::path deeper = m_directory / "x" / "y";
    const SettingsStore unsaved = SettingsStore::LoadSettings(deeper);
    EXPECT_FALSE(fs::exists(deeper));
    EXPECT_TRUE(unsaved.GetSettingBoolean("AutoRestart", true));
}
}  // namespace
}  // namespace pellora
