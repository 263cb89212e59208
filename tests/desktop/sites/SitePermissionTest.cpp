#include "desktop/sites/SitePermission.h"

#include <gtest/gtest.h>

#include "common/Error.h"
#include "tests/support/SiteListHome.h"

namespace pellora::test
{
namespace
{
struct KeyCase
{
    const char* Origin;
    const char* Key;
};

TEST(BuildSiteKey, ReducesAnOriginToHostAndPort)
{
    const KeyCase cases[] = {
        // Letter case, path and scheme do not count.
        {"https://Shop.Example.COM", "shop.example.com"},
        {"https://shop.example.com/plra", "shop.example.com"},
        {"http://shop.example.com/a/b/c", "shop.example.com"},
        {"wss://SHOP.example.com", "shop.example.com"},
        {"shop.example.com/plra", "shop.example.com"},
        // The port counts, except 0; it is written without leading zeros.
        {"https://shop.example.com:8443/plra", "shop.example.com:8443"},
        {"https://shop.example.com:08443", "shop.example.com:8443"},
        {"https://shop.example.com:0/plra", "shop.example.com"},
        {"https://shop.example.com:00", "shop.example.com"},
        // The scheme's own port is no port: browsers leave it out.
        {"https://shop.example.com:443/plra", "shop.example.com"},
        {"http://shop.example.com:80", "shop.example.com"},
        {"WSS://shop.example.com:0443", "shop.example.com"},
        {"https://shop.example.com:80", "shop.example.com:80"},
        {"http://shop.example.com:443", "shop.example.com:443"},
        {"//shop.example.com:443/plra", "shop.example.com:443"},
        {"ftp://shop.example.com:21", "shop.example.com:21"},
        // IPv6 literals keep their brackets: "[::1:8443]" has no port.
        {"https://[::1]:8080/plra", "[::1]:8080"},
        {"https://[::1]", "[::1]"},
        {"https://[FE80::A]:0/plra", "[fe80::a]"},
        {"http://[::1]:8443", "[::1]:8443"},
        {"http://[::1:8443]", "[::1:8443]"},
        {"http://[::1:8443]:8443/plra", "[::1:8443]:8443"},
        {"https://[::1]:443", "[::1]"},
        {"https://[]:8080", ":8080"},
        // Never closed: kept so, unlike any closed literal.
        {"https://[::1:8443/plra", "[::1:8443"},
        // User information is dropped; an "@" after the first "/" is path.
        {"https://user:secret@Shop.example.com:8443/plra", "shop.example.com:8443"},
        {"https://shop.example.com/mail@example.org", "shop.example.com"},
        // Query and fragment are cut.
        {"https://shop.example.com?next=1", "shop.example.com"},
        {"https://shop.example.com:8443#top/plra", "shop.example.com:8443"},
        // Relative forms and blanks around the text.
        {"./shop.example.com/plra", "shop.example.com"},
        {"//shop.example.com:81/plra", "shop.example.com:81"},
        {" \t https://shop.example.com \r\n", "shop.example.com"},
        // A fully qualified host is the same site as the one without the dot.
        {"https://blocked.example.", "blocked.example"},
        {"https://Blocked.Example.:8443/plra", "blocked.example:8443"},
        {"blocked.example../plra", "blocked.example"},
        {"https://./plra", ""},
        {"https://[fe80::1.]:8080", "[fe80::1]:8080"},
        // Empty origins and the "null" origin of local pages.
        {"", ""},
        {"/plra", ""},
        {"null", "null"},
        {"NULL/plra", "null"},
        // Only ASCII letters are lower-cased.
        {"https://\xC3\x84Shop.example", "\xC3\x84shop.example"},
    };
    for (const KeyCase& c : cases) {
        EXPECT_EQ(BuildSiteKey(c.Origin), c.Key) << "origin: " << c.Origin;
    }
}

TEST(BuildSiteKey, GivesTheSameKeyToSessionAndRouter)
{
    // The session looks up the origin as the browser sent it, the router the
    // origin with "/plra" appended.
    const char* origins[] = {"https://Shop.example.com",
                             "https://shop.example.com:8443",
                             "https://shop.example.com.",
                             "http://[::1]:8080",
                             "http://[::1:8080]",
                             "https://[::1",
                             "https://shop.example.com:443",
                             "null",
                             "file://",
                             ""};
    for (const std::string origin : origins) {
        EXPECT_EQ(BuildSiteKey(origin), BuildSiteKey(origin + "/plra")) << "origin: " << origin;
    }
}

TEST(BuildSiteKey, RejectsAPortThatIsNotANumber)
{
    const char* origins[] = {"https://shop.example.com:abc", "https://shop.example.com:/plra", "https://[::1]:x/plra",
                             "https://shop.example.com:99999999999"};
    for (const char* origin : origins) {
        EXPECT_THROW(BuildSiteKey(origin), ConversionError) << "origin: " << origin;
    }
}

class GetSitePermissionTest : public SiteListHome
{
};

struct ListCase
{
    const char* Name;
    const char* WhiteList;
    const char* BlackList;
    const char* Origin;
    SitePermission Expected;
};

TEST_F(GetSitePermissionTest, MatchesWholeLinesIgnoringLetterCase)
{
    const ListCase cases[] = {
        {"in neither list", "other.example\n", "third.example\n", "https://shop.example", SitePermission::NotListed},
        {"allowed", "shop.example\n", "", "https://shop.example/plra", SitePermission::Allowed},
        {"blocked", "", "shop.example\n", "https://shop.example", SitePermission::Blocked},
        {"upper-case line", "SHOP.Example\n", "", "https://shop.example", SitePermission::Allowed},
        // Blanks around a line and a scheme do not count (ReadSiteListLine).
        {"trailing blanks", "shop.example  \n", "", "https://shop.example", SitePermission::Allowed},
        {"in both lists", "shop.example\n", "shop.example\n", "https://shop.example", SitePermission::Allowed},
        {"CRLF line ends", "a.example\r\nshop.example\r\n", "", "https://shop.example", SitePermission::Allowed},
        {"CR line ends", "a.example\rshop.example\r", "", "https://shop.example", SitePermission::Allowed},
        {"no final line end", "a.example\nshop.example", "", "https://shop.example", SitePermission::Allowed},
        {"other port", "shop.example\n", "", "https://shop.example:8443", SitePermission::NotListed},
        {"same port", "shop.example:8443\n", "", "https://shop.example:8443/plra", SitePermission::Allowed},
        {"no prefix match", "example\n", "", "https://shop.example", SitePermission::NotListed},
        {"no wildcard", "*.example\n", "", "https://shop.example", SitePermission::NotListed},
        {"scheme", "https://shop.example\n", "", "https://shop.example", SitePermission::Allowed},
        {"non-ASCII case differs", "\xC3\xA4.example\n", "", "https://\xC3\x84.example", SitePermission::NotListed},
        {"trailing dot, blocked", "", "blocked.example\n", "https://blocked.example.", SitePermission::Blocked},
        {"trailing dot, allowed", "shop.example:8443\n", "", "https://shop.example.:8443/plra",
         SitePermission::Allowed},
        // Keys without a host are never allowed for good, but may be blocked.
        {"blank line, empty key", "\nshop.example\n", "", "", SitePermission::NotListed},
        {"null allowed", "null\n", "", "null", SitePermission::NotListed},
        {"null allowed, router's form", "NULL\n", "", "null/plra", SitePermission::NotListed},
        {"null blocked", "", "null\n", "null", SitePermission::Blocked},
        {"host named null with a port", "null:8080\n", "", "http://null:8080", SitePermission::Allowed},
        {"port not a number", "shop.example\n", "", "https://shop.example:http", SitePermission::NotListed},
    };
    for (const ListCase& c : cases) {
        WriteFile(WhiteList(), c.WhiteList);
        WriteFile(BlackList(), c.BlackList);
        EXPECT_EQ(GetSitePermission(c.Origin), c.Expected) << c.Name;
    }
}

// "[::1]:8443" (port 8443) and "[::1:8443]" (no port) are different sites in
// the lists as in the keys. A line without brackets, as older versions wrote
// them, blocks every site it can be read as and allows none when that is more
// than one.
TEST_F(GetSitePermissionTest, IPv6SitesWithAndWithoutAPortStayApart)
{
    const ListCase cases[] = {
        {"allowed with port", "[::1]:8443\n", "", "http://[::1]:8443/plra", SitePermission::Allowed},
        {"allowed with port, other site", "[::1]:8443\n", "", "http://[::1:8443]/plra", SitePermission::NotListed},
        {"allowed without port", "[::1:8443]\n", "", "http://[::1:8443]", SitePermission::Allowed},
        {"allowed without port, other site", "[::1:8443]\n", "", "http://[::1]:8443", SitePermission::NotListed},
        {"blocked with port, other site", "", "[::1]:8443\n", "http://[::1:8443]", SitePermission::NotListed},
        {"blocked without port", "", "[::1:8443]\n", "http://[::1:8443]/plra", SitePermission::Blocked},
        {"upper case", "[FE80::A]:8443\n", "", "http://[fe80::a]:8443", SitePermission::Allowed},
        {"older form, allow, with port", "::1:8443\n", "", "http://[::1]:8443", SitePermission::NotListed},
        {"older form, allow, without port", "::1:8443\n", "", "http://[::1:8443]", SitePermission::NotListed},
        {"older form, block, with port", "", "::1:8443\n", "http://[::1]:8443", SitePermission::Blocked},
        {"older form, block, without port", "", "::1:8443\n", "http://[::1:8443]", SitePermission::Blocked},
        {"older form, one reading", "::1\nfe80::a\n", "", "http://[FE80::a]/plra", SitePermission::Allowed},
        {"older form, one reading, loopback", "::1\n", "", "http://[::1]", SitePermission::Allowed},
    };
    for (const ListCase& c : cases) {
        WriteFile(WhiteList(), c.WhiteList);
        WriteFile(BlackList(), c.BlackList);
        EXPECT_EQ(GetSitePermission(c.Origin), c.Expected) << c.Name;
    }
}

TEST_F(GetSitePermissionTest, CreatesMissingListsEmptyAndKeepsExistingOnes)
{
    EXPECT_EQ(GetSitePermission("https://shop.example"), SitePermission::NotListed);
    ASSERT_TRUE(std::filesystem::is_regular_file(WhiteList()));
    ASSERT_TRUE(std::filesystem::is_regular_file(BlackList()));
    EXPECT_EQ(std::filesystem::file_size(WhiteList()), 0U);
    EXPECT_EQ(std::filesystem::file_size(BlackList()), 0U);

    // Deleting one list: the next lookup re-creates it and leaves the other.
    WriteFile(BlackList(), "shop.example\n");
    std::filesystem::remove(WhiteList());
    EXPECT_EQ(GetSitePermission("https://shop.example"), SitePermission::Blocked);
    EXPECT_TRUE(std::filesystem::is_regular_file(WhiteList()));
    EXPECT_EQ(ReadFile(BlackList()), "shop.example\n");
}

TEST_F(GetSitePermissionTest, ReadsFailuresAsNotListed)
{
    // A list that cannot be read.
    std::filesystem::create_directory(WhiteList());
    WriteFile(BlackList(), "shop.example\n");
    EXPECT_EQ(GetSitePermission("https://shop.example"), SitePermission::NotListed);

    // No settings directory: nothing is created.
    std::filesystem::remove_all(SettingsDirectory());
    EXPECT_EQ(GetSitePermission("https://shop.example"), SitePermission::NotListed);
    EXPECT_FALSE(std::filesystem::exists(SettingsDirectory()));
}
}  // namespace
}  // namespace pellora::test
