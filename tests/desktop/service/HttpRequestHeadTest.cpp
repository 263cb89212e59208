#include "desktop/service/HttpRequestHead.h"

#include <gtest/gtest.h>

namespace pellora
{
namespace
{
TEST(HttpRequestHeadTest, SplitsTheRequestLineAndKeepsHeaderLinesAsSent)
{
    const HttpRequestHead head =
        ParseRequestHead("GET https://localhost:20443/a/b?x=1 HTTP/1.1\r\nHost: localhost\r\norigin:  x \r\n\r\n");
    EXPECT_EQ(head.Method, "GET");
    EXPECT_EQ(head.Target, "/a/b");
    EXPECT_EQ(head.Version, "HTTP/1.1");
    EXPECT_EQ(head.HeaderLines, (std::vector<std::string>{"Host: localhost", "origin:  x "}));

    const HttpRequestHead bare = ParseRequestHead("GET /\nOrigin: a\n");
    EXPECT_EQ(bare.Target, "/");
    EXPECT_EQ(bare.Version, "");
    EXPECT_EQ(bare.HeaderLines, (std::vector<std::string>{"Origin: a"}));
}

TEST(HttpRequestHeadTest, FindsTheOriginByItsExactName)
{
    struct Case
    {
        std::vector<std::string> Lines;
        std::string Expected;
    };
    const std::vector<Case> cases = {
        {{"Origin: https://a.example:8443"}, "https://a.example:8443"},
        {{"Origin:https://a.example"}, "https://a.example"},
        {{"Origin:  \thttps://a.example\t  "}, "\thttps://a.example\t"},
        {{"Origin: http://[::1]:8080"}, "http://[::1]:8080"},  // split at the first colon only
        {{"ORIGIN: https://a.example", "origin: https://b.example"}, ""},
        {{"Origin : https://a.example"}, ""},
        {{"X-Origin: https://a.example", "Origin: first", "Origin: second"}, "first"},
        {{"Origin"}, ""},
        {{}, ""},
    };
    for (const Case& tested : cases) {
        EXPECT_EQ(FindOrigin(tested.Lines), tested.Expected) << ::testing::PrintToString(tested.Lines);
    }
}

TEST(HttpRequestHeadTest, GetURLPath)
{
    const struct
    {
        std::string_view Text;
        std::string_view Expected;
    } cases[] = {
        {"/", "/"},
        {"/a/b?x=1#top", "/a/b?x=1#top"},  // a request target stays as it is
        {"https://localhost:20443/a/b?x=1#top", "/a/b"},
        {"https://localhost:20443", "/"},
        {"https://localhost:20443?x=1", "/"},
        {"https://localhost:20443#top", "/"},
        {"http://user:secret@example.com:8080/p/q", "/p/q"},
        {"wss://[::1]:20443/socket?id=2", "/socket"},
        {"wss://[::1]", "/"},
        {"localhost:20443/a", "/a"},  // no scheme: http is assumed
        {"example.com/a/b#f", "/a/b"},
        {"index.html?x=1", "index.html"},
        {"page#part", "page"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetURLPath(c.Text), c.Expected) << c.Text;
    }
}
}  // namespace
}  // namespace pellora
