/*
 * Drives SettingsStore through real files in a temporary directory and pins down what a load
 * returns, which bytes a save writes and what a failed or killed save leaves behind. A typical
 * test plants or omits the file, builds a store on it, changes a setting and then compares the
 * bytes on disk, often loading a second store to see that the value comes back. A store works from
 * the values it holds in memory, and a changed value is saved at once within the Set call. Cases
 * that need a process without write access, or one that dies in the middle of a save, run in a
 * forked child while the parent judges the outcome.
 */
#include "common/SettingsStore.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "common/Error.h"
#include "common/FileDescriptor.h"
#include "common/SettingsTable.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/support/Unprivileged.h"

namespace pellora
{
namespace
{
namespace fs = std::filesystem;

// Expected at the head of a saved file, whatever the file began with before. The line break
// belongs to it, so its size is also the offset at which the root element starts.
constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

// The file's AutoRestart as the program reads it (ReadSetting reads the user's
// value through the same rule).
bool AutoRestart(const SettingsStore& store, bool defaultValue)
{
    // A missing attribute reads as an empty string, which parses to no value just as unknown text
    // does, so both end in the default. Asking with the default opposite to the expected value
    // therefore proves that a value was really found.
    return ParseSettingBoolean(store.GetSettingString(settings::kAutoRestart.Name)).value_or(defaultValue);
}

// GoogleTest builds a new fixture for each test, so a test starts with an empty directory and
// without a settings file. Cases looped over inside one test do share the directory.
class SettingsStoreTest : public ::testing::Test
{
protected:
    [[nodiscard]] fs::path File() const { return m_directory / "plra.config"; }
    [[nodiscard]] std::string Contents() const { return test::ReadFile(File()); }

    // Shows stray temporary files beside the settings file. The order of a directory listing is
    // unspecified, so a result with more than one name has to be sorted before it is compared.
    [[nodiscard]] std::vector<std::string> DirectoryEntries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_directory.Path())) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    // Below /tmp: a test hands it to the account nobody.
    test::TemporaryDirectory m_directory{test::kTemporaryDirectoryForAll};
};

TEST_F(SettingsStoreTest, FirstStartReadsDefaultsAndWritesNothing)
{
    const SettingsStore store(File());
    // The two opposite defaults must both come back: a store that made up a value of its own would
    // fail one of the two lines.
    EXPECT_TRUE(AutoRestart(store, true));
    EXPECT_FALSE(AutoRestart(store, false));
    EXPECT_EQ(store.GetSettingString("AutoRestart"), "");
    EXPECT_FALSE(fs::exists(File()));
}

TEST_F(SettingsStoreTest, FileWithOnlyAutoRestartHasTheExactBytes)
{
    SettingsStore store(File());
    store.SetSettingBoolean("AutoRestart", false);
    EXPECT_EQ(Contents(), std::string(kDeclaration) + "<CONFIG AutoRestart=\"False\"/>\n");
    // The second save has to replace the value in place: a second attribute or leftover bytes of
    // the longer "False" would break the exact comparison.
    store.SetSettingBoolean("AutoRestart", true);
    EXPECT_EQ(Contents(), std::string(kDeclaration) + "<CONFIG AutoRestart=\"True\"/>\n");

    const SettingsStore reread(File());
    EXPECT_TRUE(AutoRestart(reread, false));
}

TEST_F(SettingsStoreTest, WritesTheFileInItsExactLayout)
{
    const struct
    {
        const char* Name;
        // The files planted here lack the declaration and may be laid out differently, so the
        // expected text also shows that a save rewrites the layout of the whole document.
        const char* Before;  // empty: no file yet
        std::function<void(SettingsStore&)> Change;
        std::string After;
    } cases[] = {
        {"one attribute", "", [](SettingsStore& s) { s.SetSettingBoolean("AutoRestart", false); },
         "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<CONFIG AutoRestart=\"False\"/>\n"},
        {"several attributes in the order they came", "<CONFIG AutoRestart=\"True\" Other=\"x\"/>",
         [](SettingsStore& s) { s.SetSettingString("Third", "3"); },
         "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<CONFIG AutoRestart=\"True\" Other=\"x\" Third=\"3\"/>\n"},
        {"nested elements, two spaces a level", "",
         [](SettingsStore& s) {
             // The last part of a key names an attribute and the parts before it name elements.
             // Thus a/b/c makes element a, in it element b, with attribute c. The later a/d finds
             // the existing a and adds d to it, rather than making a second a.
             s.SetSettingBoolean("AutoRestart", false);
             s.SetSettingString("a/b/c", "1");
             s.SetSettingString("a/d", "2");
         },
         "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<CONFIG AutoRestart=\"False\">\n"
         "  <a d=\"2\">\n"
         "    <b c=\"1\"/>\n"
         "  </a>\n"
         "</CONFIG>\n"},
        {"an element holding text stays on one line",
         "<CONFIG>\n\t<Note lang=\"en\">some &lt;text&gt; <b/></Note>\n\t<P><Q></Q></P>\n</CONFIG>",
         [](SettingsStore& s) { s.SetSettingString("X", "1"); },
         "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<CONFIG X=\"1\">\n"
         "  <Note lang=\"en\">some &lt;text&gt; <b/></Note>\n"
         "  <P>\n"
         "    <Q/>\n"
         "  </P>\n"
         "</CONFIG>\n"},
        {"escaped attribute value", "", [](SettingsStore& s) { s.SetSettingString("Text", "a&b<c\"d'e\r\n"); },
         "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<CONFIG Text=\"a&amp;b&lt;c&quot;d'e&#13;&#10;\"/>\n"},
    };
    for (const auto& c : cases) {
        // The cases share one directory, so the file of the previous case has to go before the
        // store is built, or a case with an empty Before would load it.
        fs::remove(File());
        if (*c.Before != '\0') {
            test::WriteFile(File(), c.Before);
        }
        SettingsStore store(File());
        c.Change(store);
        EXPECT_EQ(Contents(), c.After) << c.Name;
    }
}

// The same reading as the administrators' policy (ParseSettingBoolean).
TEST_F(SettingsStoreTest, BooleansReadInAnyLetterCaseElseTheDefault)
{
    const struct
    {
        // Placed into the XML unescaped, so character references are resolved by the XML reader
        // first: &#48; arrives as "0" and reads as false. Surrounding blanks are tolerated, as in
        // " FALSE ", but blanks within are not, as in "yes no".
        std::string Text;
        std::optional<bool> Expected;  // empty: the caller's default
    } cases[] = {
        {"TRUE", true},       {"true", true},
        {"True", true},       {"tRuE", true},
        {"FALSE", false},     {"false", false},
        {"False", false},     {"yes", true},
        {"1", true},          {"", std::nullopt},
        {" true", true},      {"truex", std::nullopt},
        {"No", false},        {"0", false},
        {" FALSE ", false},   {"&#9;no&#10;", false},
        {"&#48;", false},     {"on", std::nullopt},
        {"2", std::nullopt},  {"t", std::nullopt},
        {"-1", std::nullopt}, {"yes no", std::nullopt},
    };
    for (const auto& c : cases) {
        test::WriteFile(File(), std::string(kDeclaration) + "<CONFIG AutoRestart=\"" + c.Text + "\"/>\n");
        const SettingsStore store(File());
        // Both defaults are tried per text. For "yes" the two calls must give true and true; for
        // "on", which has no meaning here, they must give true and false, which is the default
        // each time.
        EXPECT_EQ(AutoRestart(store, true), c.Expected.value_or(true)) << '"' << c.Text << '"';
        EXPECT_EQ(AutoRestart(store, false), c.Expected.value_or(false)) << '"' << c.Text << '"';
    }
}

TEST_F(SettingsStoreTest, SettingTheSameValueDoesNotRewriteTheFile)
{
    SettingsStore store(File());
    store.SetSettingBoolean("AutoRestart", false);
    // Plant a marker behind the store's back: a rewrite would drop it.
    const std::string planted = std::string(kDeclaration) + "<CONFIG AutoRestart=\"False\" Marker=\"1\"/>\n";
    // The store is not told of this change and still holds "False" in memory. The next two calls
    // compare with that value, find nothing to save and so must leave the marker alone.
    test::WriteFile(File(), planted);
    store.SetSettingBoolean("AutoRestart", false);
    // The text form has to count as the same value too, since a boolean is kept as the string
    // "True" or "False".
    store.SetSettingString("AutoRestart", "False");
    EXPECT_EQ(Contents(), planted);
}

// Settings this program does not know must outlive a save of one it does know. Only their layout
// may change: indentation and the form of empty elements are normalised, while names, values and
// text stay.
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
    // Searching backwards from position 0 can match only at the very start, so this checks that
    // the file begins with the declaration.
    EXPECT_EQ(contents.rfind(kDeclaration, 0), 0U);
    // The planted Tray element has a space before its closing slash, so finding none proves that
    // the element was written anew and not copied.
    EXPECT_EQ(contents.find(" />"), std::string::npos) << contents;
    EXPECT_NE(contents.find("<Tray size=\"A4\"/>"), std::string::npos) << contents;
    EXPECT_NE(contents.find("<Empty/>"), std::string::npos) << contents;
    EXPECT_NE(contents.find("<Note lang=\"en\">some &lt;text&gt;</Note>"), std::string::npos) << contents;

    const SettingsStore reread(File());
    EXPECT_FALSE(AutoRestart(reread, true));
    EXPECT_EQ(reread.GetSettingString("Other"), "x & y");
    EXPECT_EQ(reread.GetSettingString("Printer/name"), "a");
    EXPECT_EQ(reread.GetSettingString("Printer/Tray/size"), "A4");
    EXPECT_EQ(reread.GetSettingString("Note/lang"), "en");
}

TEST_F(SettingsStoreTest, ValuesAreEscapedAndReadBackUnchanged)
{
    // Holds the characters with a meaning in XML, the white space a reader would turn into plain
    // blanks if it stood unescaped in an attribute, a control character that XML 1.0 does not
    // allow, and a two-byte UTF-8 letter.
    const std::string value = "a&b<c>\"d\" 'e'\tf\ng\r\x01 \xC3\xA9";
    {
        SettingsStore store(File());
        store.SetSettingString("Text", value);
    }
    // The first line break after the declaration must be the last byte of the file. A raw \n from
    // the value would be found earlier, so this proves that it was written as a character
    // reference.
    EXPECT_EQ(Contents().find('\n', kDeclaration.size()), Contents().size() - 1) << "one line for the root";
    const SettingsStore reread(File());
    EXPECT_EQ(reread.GetSettingString("Text"), value);
}

TEST_F(SettingsStoreTest, PathKeysAddressNestedElements)
{
    SettingsStore store(File());
    store.SetSettingString("a/b/c", "1");
    // A leading slash is optional: /a/d and a/d address the same attribute, for writing and for
    // reading.
    store.SetSettingString("/a/d", "2");
    EXPECT_EQ(store.GetSettingString("a/b/c"), "1");
    EXPECT_EQ(store.GetSettingString("/a/b/c"), "1");
    EXPECT_EQ(store.GetSettingString("a/d"), "2");
    // Attribute d exists on a but not on b. A lookup must not fall back to the parent element, and
    // a path that does not exist gives an empty string, not an error.
    EXPECT_EQ(store.GetSettingString("a/b/d"), "");
    EXPECT_EQ(store.GetSettingString("x/y/c"), "");

    const SettingsStore reread(File());
    EXPECT_EQ(reread.GetSettingString("a/b/c"), "1");
    EXPECT_EQ(reread.GetSettingString("c"), "");  // not an attribute of the root
    // Keys follow the document and not the order of the calls: the attributes of a come before
    // those of its child b, although a/b/c was set first.
    EXPECT_EQ(reread.Keys(), (std::vector<std::string>{"a/d", "a/b/c"}));
    EXPECT_NE(Contents().find("<b c=\"1\"/>"), std::string::npos) << Contents();
}

// A file that exists but cannot be parsed must stop the constructor, unlike a missing file, which
// is a normal first start. An existing file of zero bytes counts as malformed.
TEST_F(SettingsStoreTest, MalformedFileThrowsTheReadersMessage)
{
    const struct
    {
        std::string Contents;
        // The exact text where the case fixes it. Empty means that any message will do, as long as
        // there is one.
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
            // Reached only when the constructor did not throw. It records the failure and lets the
            // loop go on to the remaining cases.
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
    // The name of the root element is not checked on loading and must be written back as found,
    // not replaced by CONFIG.
    test::WriteFile(File(), "<OTHER x=\"1\"/>");
    SettingsStore store(File());
    EXPECT_EQ(store.GetSettingString("x"), "1");
    store.SetSettingString("y", "2");
    EXPECT_EQ(Contents(), std::string(kDeclaration) + "<OTHER x=\"1\" y=\"2\"/>\n");
}

TEST_F(SettingsStoreTest, InvalidKeysAreRefused)
{
    SettingsStore store(File());
    // Refused are keys with no name at all, with an empty part as in a//b or a/, and with a part
    // that is no XML name, such as 1a. Writing such a key throws, while reading it quietly gives
    // an empty string.
    for (const char* key : {"", "/", "a b", "a//b", "a/", "1a", "a<b"}) {
        EXPECT_THROW(store.SetSettingString(key, "v"), Error) << key;
        EXPECT_EQ(store.GetSettingString(key), "") << key;
    }
    // The refusal has to come before the save, so not even an empty document may have been
    // written.
    EXPECT_FALSE(fs::exists(File()));
}

// A failed save must not undo the change in memory, and the store has to remember that the file is
// behind. Otherwise the later call with the same value would be taken for no change and never
// reach the disk.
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
    // The default is true, so false can only come from the value that was kept.
    EXPECT_FALSE(AutoRestart(store, true));

    fs::create_directory(directory);
    store.SetSettingBoolean("AutoRestart", false);  // unchanged, but still unsaved
    EXPECT_EQ(test::ReadFile(directory / "plra.config"),
              std::string(kDeclaration) + "<CONFIG AutoRestart=\"False\"/>\n");
}

TEST_F(SettingsStoreTest, SaveIntoAReadOnlyDirectoryThrows)
{
    test::WriteFile(File(), std::string(kDeclaration) + "<CONFIG AutoRestart=\"True\"/>\n");
    // Takes away write permission for everyone, which blocks creating or renaming entries in the
    // directory. Read and search permission stay, so the existing file can still be loaded and the
    // directory listed.
    fs::permissions(m_directory.Path(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                            fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    // 0 when the save threw and the value stayed in memory.
    const auto attempt = [this] {
        // Built inside the call so that loading, too, happens under the account that attempts the
        // save. The result is a number because it may have to come from a child process: 1 means
        // the save went through, 3 that it threw but the value was lost.
        SettingsStore store(File());
        try {
            store.SetSettingBoolean("AutoRestart", false);
            return 1;
        } catch (const Error&) {
            return AutoRestart(store, true) ? 3 : 0;
        }
    };
    if (::geteuid() != 0) {
        EXPECT_EQ(attempt(), 0);
    } else {
        // Root writes anywhere: try it from a child that has given up root.
        ::chmod(File().c_str(), 0644);
        const std::optional<int> result = test::RunAsNobody(m_directory.Path(), attempt);
        if (!result) {
            GTEST_SKIP() << "no account to drop root to";
        }
        EXPECT_EQ(*result, 0);
    }
    EXPECT_EQ(Contents(), std::string(kDeclaration) + "<CONFIG AutoRestart=\"True\"/>\n");
    // A leftover temporary file would show up here as a second entry.
    EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"plra.config"});
}

// Runs the call in a child that sees the directory as a read-only mount,
// which stops root too: a private mount namespace (in a user namespace of its
// own when not root). Returns what the call reported, or nothing when this
// system offers no such namespace.
std::optional<std::string> InReadOnlyMount(const fs::path& directory, const std::function<std::string()>& call)
{
    // Carries the answer from the child to the parent: the child writes to channel[1] and the
    // parent reads from channel[0].
    int channel[2];
    if (::pipe(channel) != 0) {
        return std::nullopt;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        struct statvfs existing
        {
        };
        // A user namespace may not drop the flags the mount already has.
        unsigned long flags = MS_BIND | MS_REMOUNT | MS_RDONLY;
        // Example: if the directory lies on a mount with nosuid and nodev, both are added to the
        // flags, because a remount sets the flags anew and leaving them out would ask to clear
        // them.
        if (::statvfs(directory.c_str(), &existing) == 0) {
            flags |= ((existing.f_flag & ST_NOSUID) != 0U ? MS_NOSUID : 0) |
                     ((existing.f_flag & ST_NODEV) != 0U ? MS_NODEV : 0) |
                     ((existing.f_flag & ST_NOEXEC) != 0U ? MS_NOEXEC : 0);
        }
        // Creating a mount namespace needs privilege. Without root, a user namespace made in the
        // same call gives the child that privilege over its own mounts.
        const int namespaces = ::geteuid() == 0 ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS;
        // The order matters. Propagation is made private first, so that the mounts below do not
        // spread to the rest of the system. The directory is then bound onto itself to become a
        // mount of its own, since only a mount can be remounted read-only. The first step that
        // fails ends the chain.
        const bool readOnly = ::unshare(namespaces) == 0 &&
                              ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                              ::mount(directory.c_str(), directory.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                              ::mount(nullptr, directory.c_str(), nullptr, flags, nullptr) == 0;
        // The leading "=" marks that the call did run. An answer without it is empty and means
        // that the mount could not be set up, so even a call returning an empty string stays
        // distinguishable.
        const std::string answer = readOnly ? "=" + call() : "";
        ::_exit(WriteAll(channel[1], answer) ? 0 : 1);
    }
    ::close(channel[1]);
    FileDescriptor reader(channel[0]);
    std::string answer;
    char buffer[4096];
    ssize_t count = 0;
    // Ends when no write end is open any more, which is why the parent closed its own copy first.
    // Reading before waiting also matters: a child with an answer larger than the pipe holds would
    // otherwise block while the parent waits for it.
    while ((count = ::read(reader.Get(), buffer, sizeof buffer)) > 0) {
        answer.append(buffer, static_cast<std::size_t>(count));
    }
    int status = 0;
    // After a failed fork there is no writer, so the loop above ends at once and the negative
    // child is caught here before waitpid is called.
    if (child < 0 || ::waitpid(child, &status, 0) != child || answer.empty()) {
        return std::nullopt;
    }
    return answer.substr(1);
}

TEST_F(SettingsStoreTest, SaveOnAReadOnlyMountThrowsAClearMessageAndKeepsTheOldFile)
{
    const std::string original = std::string(kDeclaration) + "<CONFIG AutoRestart=\"True\" Other=\"1\"/>\n";
    test::WriteFile(File(), original);
    // The store lives and fails in the child, so its outcome comes back as text: "saved" if
    // nothing was thrown, otherwise the message, with "value lost: " in front if memory no longer
    // holds false. Either would fail the exact comparison below.
    const std::optional<std::string> outcome = InReadOnlyMount(m_directory.Path(), [this] {
        SettingsStore store(File());
        try {
            store.SetSettingBoolean("AutoRestart", false);
            return std::string("saved");
        } catch (const Error& error) {
            return std::string(AutoRestart(store, true) ? "value lost: " : "") + error.what();
        }
    });
    if (!outcome) {
        GTEST_SKIP() << "no private mount namespace on this system";
    }
    // The message must name the file and the step that failed. That step is the creation of the
    // temporary file, before the old file is touched.
    EXPECT_EQ(*outcome, "Cannot save the settings file " + File().string() +
                            ": cannot create a temporary file: Read-only file system");
    EXPECT_EQ(Contents(), original);
    EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"plra.config"});
}

// A value long enough that a save takes a while, and tied to its number so
// that a file mixing two saves shows.
std::string NumberedFiller(int number)
{
    constexpr std::size_t kSize = std::size_t{64} * 1024;
    // The semicolon separates the repeats and lets atoi recover the number from the front of the
    // text. For 10 the unit is "10;", three bytes, repeated 21846 times to 65538 bytes, the first
    // length to reach 65536.
    const std::string unit = std::to_string(number) + ";";
    std::string filler;
    while (filler.size() < kSize) {
        filler += unit;
    }
    return filler;
}

TEST_F(SettingsStoreTest, KillDuringSavesAlwaysLeavesAWholeFile)
{
    constexpr int kKills = 50;
    // Bounds a child that is not killed and also spaces the numbers of the rounds: round 0 uses 1
    // to 100000, round 1 starts at 100001. The highest number, 5000000, fits an int.
    constexpr int kMaxSavesPerChild = 100000;
    constexpr auto kPauseStep = std::chrono::microseconds(200);
    constexpr int kPauseSteps = 25;  // the kill lands 0 to 5 ms into the saving
    {
        // Puts a whole file in place before the first kill, so that a child killed before its own
        // first save still leaves something to check.
        SettingsStore store(File());
        store.SetSettingString("Filler", NumberedFiller(0));
    }
    for (int round = 0; round < kKills; ++round) {
        const pid_t saver = ::fork();
        ASSERT_GE(saver, 0);
        if (saver == 0) {
            try {
                SettingsStore store(File());
                for (int save = 1; save <= kMaxSavesPerChild; ++save) {
                    // Both values must keep changing, because setting an equal value writes
                    // nothing. The boolean alternates, starting with false for save 1, and the
                    // filler gets a new number each time.
                    store.SetSettingBoolean("AutoRestart", save % 2 == 0);
                    store.SetSettingString("Filler", NumberedFiller(round * kMaxSavesPerChild + save));
                }
            } catch (...) {
                ::_exit(1);
            }
            ::_exit(0);
        }
        // The pause grows by 200 microseconds a round and starts again after 25 rounds: round 0
        // waits not at all, round 24 waits 4.8 ms and round 25 not at all again.
        std::this_thread::sleep_for(kPauseStep * (round % kPauseSteps));
        ::kill(saver, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(saver, &status, 0), saver);
        // A child that failed to load or save, or that ran out of saves, exits by itself. The kill
        // would then have tested nothing.
        EXPECT_TRUE(WIFSIGNALED(status)) << "round " << round << ": the saver ended by itself";

        try {
            const SettingsStore next(File());
            const std::string filler = next.GetSettingString("Filler");
            // Takes the number at the front, builds the filler anew and compares it in full. A
            // file cut short or mixed from two saves would differ.
            EXPECT_EQ(filler, NumberedFiller(std::atoi(filler.c_str()))) << "round " << round;
            const std::string autoRestart = next.GetSettingString("AutoRestart");
            // Empty is right when no save of this setting was completed yet. The value is not
            // compared with the filler, because the two are saved one after the other and a kill
            // may fall between them.
            EXPECT_TRUE(autoRestart.empty() || autoRestart == "True" || autoRestart == "False") << autoRestart;
        } catch (const Error& error) {
            ADD_FAILURE() << "round " << round << ": " << error.what();
        }
    }

    // Temporary files of killed saves may be left; the next start and save
    // do not mind them.
    SettingsStore next = SettingsStore::LoadSettings(m_directory.Path());
    next.SetSettingString("Filler", "after");
    EXPECT_EQ(SettingsStore(File()).GetSettingString("Filler"), "after");
}

TEST_F(SettingsStoreTest, SaveReplacesTheFileWholeAndLeavesNoTemporaryFiles)
{
    SettingsStore store(File());
    store.SetSettingBoolean("AutoRestart", false);
    struct stat info
    {
    };
    ASSERT_EQ(::stat(File().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600U);

    // A reader that opened the old file keeps seeing it complete.
    ::chmod(File().c_str(), 0644);
    std::ifstream reader(File(), std::ios::binary);
    // The new content has to arrive as a new file under the same name. Writing into the old one
    // would change what the open reader sees.
    store.SetSettingString("a/b", "1");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(reader), std::istreambuf_iterator<char>()),
              std::string(kDeclaration) + "<CONFIG AutoRestart=\"False\"/>\n");
    ASSERT_EQ(::stat(File().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600U);  // tightened again
    EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"plra.config"});

    // A failure after the temporary file was written removes it again.
    SettingsStore blocked(m_directory / "blocked");
    // Made after the store was built, so that loading finds nothing there. A file cannot be
    // renamed over a directory, so the save fails at its last step, when the temporary file
    // already exists.
    fs::create_directory(m_directory / "blocked");
    EXPECT_THROW(blocked.SetSettingBoolean("AutoRestart", true), Error);
    auto entries = DirectoryEntries();
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"blocked", "plra.config"}));
}

TEST_F(SettingsStoreTest, ALinkInPlaceOfTheFileIsNeitherReadNorWrittenThrough)
{
    const fs::path target = m_directory / "elsewhere";
    test::WriteFile(target, std::string(kDeclaration) + "<CONFIG AutoRestart=\"False\"/>\n");
    fs::create_symlink(target, File());

    SettingsStore store(File());
    // The target says False, so true can only be the default: the link was not followed on
    // loading.
    EXPECT_TRUE(AutoRestart(store, true));
    store.SetSettingString("a", "1");
    // The save puts a regular file where the link was, and the target keeps its bytes.
    EXPECT_FALSE(fs::is_symlink(File()));
    EXPECT_EQ(test::ReadFile(target), std::string(kDeclaration) + "<CONFIG AutoRestart=\"False\"/>\n");
}

// Loading may create the directory itself but no missing parents, and it must not create the
// settings file.
TEST_F(SettingsStoreTest, LoadSettingsCreatesOneDirectoryLevel)
{
    const fs::path directory = m_directory / "plra";
    const SettingsStore store = SettingsStore::LoadSettings(directory);
    EXPECT_TRUE(fs::is_directory(directory));
    EXPECT_EQ(store.FileName(), directory / "plra.config");
    EXPECT_FALSE(fs::exists(store.FileName()));

    // The directory is the owner's only, also one that was made looser before
    // or is named with a trailing slash.
    const auto modeOf = [](const fs::path& path) {
        // lstat reports on the link itself, so a link in the path's last place could not pass for
        // the directory it points to.
        struct stat info
        {
        };
        EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
        return info.st_mode & 07777;
    };
    EXPECT_EQ(modeOf(directory), 0700U);
    ASSERT_EQ(::chmod(directory.c_str(), 0755), 0);
    // The store is dropped on purpose: what counts is the effect of loading on the mode of the
    // directory.
    static_cast<void>(SettingsStore::LoadSettings(directory.string() + "/"));
    EXPECT_EQ(modeOf(directory), 0700U);

    // A link in place of the directory is left as it is, its target too.
    const fs::path target = m_directory / "target";
    fs::create_directory(target);
    ASSERT_EQ(::chmod(target.c_str(), 0755), 0);
    fs::create_directory_symlink(target, m_directory / "linked");
    static_cast<void>(SettingsStore::LoadSettings(m_directory / "linked"));
    EXPECT_EQ(modeOf(target), 0755U);

    // Its parent x is missing too, so nothing is created. Loading must still succeed and hand out
    // defaults.
    const fs::path deeper = m_directory / "x" / "y";
    const SettingsStore unsaved = SettingsStore::LoadSettings(deeper);
    EXPECT_FALSE(fs::exists(deeper));
    EXPECT_TRUE(AutoRestart(unsaved, true));
}
}  // namespace
}  // namespace pellora
