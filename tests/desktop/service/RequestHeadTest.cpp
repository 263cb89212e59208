#include "desktop/service/RequestHead.h"

#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/WebSocketTestClient.h"

// The one reading of a request head: what the origin check, the upgrade and
// the plain answer decide with.
namespace pellora
{
namespace
{
using test::WebSocketTestClient;

std::string WithTarget(std::string_view target)
{
    return "GET " + std::string(target) + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
}

TEST(RequestHeadTest, TakesTheOriginFromTheFirstHeaderNamedExactlyOrigin)
{
    struct Case
    {
        std::vector<std::string> Lines;
        std::string Expected;
    };
    const std::vector<Case> cases = {
        {{"Origin: https://a.example:8443"}, "https://a.example:8443"},
        {{"Origin:https://a.example"}, "https://a.example"},
        {{"Origin:  \thttps://a.example\t  "}, "https://a.example"},
        {{"Origin: http://[::1]:8080"}, "http://[::1]:8080"},
        {{"ORIGIN: https://a.example", "origin: https://b.example"}, ""},
        {{"origin: https://x.example", "Origin: https://a.example"}, "https://a.example"},
        {{"X-Origin: https://a.example", "Origin: first", "Origin: second"}, "first"},
        {{"Origin:", "Origin: second"}, ""},
        {{}, ""},
    };
    for (const Case& tested : cases) {
        SCOPED_TRACE(::testing::PrintToString(tested.Lines));
        const RequestHead request = ReadRequestHead(WebSocketTestClient::UpgradeRequest(tested.Lines));
        ASSERT_TRUE(request.IsParsed);
        EXPECT_TRUE(request.IsUpgrade);
        EXPECT_EQ(request.Origin, tested.Expected);
    }
}

TEST(RequestHeadTest, CutsTheTargetToItsPath)
{
    const struct
    {
        std::string_view Target;
        std::string_view Expected;
    } cases[] = {
        {"/", "/"},
        {"/a/b?x=1#top", "/a/b"},
        {"https://localhost:20443/a/b?x=1#top", "/a/b"},
        {"https://localhost:20443", "/"},
        {"https://localhost:20443?x=1", "/"},
        {"https://localhost:20443#top", "/"},
        {"http://user:secret@example.com:8080/p/q", "/p/q"},
        {"wss://[::1]:20443/socket?id=2", "/socket"},
        {"wss://[::1]", "/"},
        {"*", "*"},                              // names no path
        {"localhost:20443", "localhost:20443"},  // nor does host:port
    };
    for (const auto& c : cases) {
        const RequestHead request = ReadRequestHead(WithTarget(c.Target));
        ASSERT_TRUE(request.IsParsed) << c.Target;
        EXPECT_EQ(request.Path, c.Expected) << c.Target;
        EXPECT_EQ(request.Method, "GET");
        EXPECT_FALSE(request.IsUpgrade);
    }
}

TEST(RequestHeadTest, TakesNothingFromAHeadBeastRefuses)
{
    const std::string upgrade = WebSocketTestClient::UpgradeRequest({"Origin: https://a.example"});
    std::string bareLineFeeds = upgrade;
    for (std::size_t at = bareLineFeeds.find("\r\n"); at != std::string::npos; at = bareLineFeeds.find("\r\n", at)) {
        bareLineFeeds.erase(at, 1);
    }
    // Within the limit with the rest of the head, and just past it.
    const std::size_t fitting = kMaxRequestHeadBytes - upgrade.size() - std::string_view("X-Fill: \r\n").size();
    const std::string largest =
        WebSocketTestClient::UpgradeRequest({"Origin: https://a.example", "X-Fill: " + std::string(fitting, 'f')});
    ASSERT_EQ(largest.size(), kMaxRequestHeadBytes);
    EXPECT_EQ(ReadRequestHead(largest).Origin, "https://a.example");

    const std::string refused[] = {
        WebSocketTestClient::UpgradeRequest({"Origin : https://a.example"}),
        WebSocketTestClient::UpgradeRequest({"Origin: https://a.example", "no colon"}),
        bareLineFeeds,
        "GET /\r\nOrigin: https://a.example\r\n\r\n",
        "GET / HTTP/1.1\r\nOrigin: https://a.example\r\n",  // no empty line
        WebSocketTestClient::UpgradeRequest({"Origin: https://a.example", "X-Fill: " + std::string(fitting + 1, 'f')}),
        "",
    };
    for (const std::string& head : refused) {
        SCOPED_TRACE(::testing::PrintToString(head.substr(0, 80)) + " of " + std::to_string(head.size()) + " bytes");
        const RequestHead request = ReadRequestHead(head);
        EXPECT_FALSE(request.IsParsed);
        EXPECT_FALSE(request.IsUpgrade);
        EXPECT_EQ(request.Method, "");
        EXPECT_EQ(request.Origin, "");
    }
}

TEST(RequestHeadTest, TellsAnUpgradeFromOtherRequests)
{
    const std::string upgrade = WebSocketTestClient::UpgradeRequest({"Origin: https://a.example"});
    std::string post = upgrade;
    post.replace(0, 3, "POST");
    std::string http10 = upgrade;
    http10.replace(http10.find("HTTP/1.1"), 8, "HTTP/1.0");

    EXPECT_TRUE(ReadRequestHead(upgrade).IsUpgrade);
    EXPECT_EQ(ReadRequestHead(upgrade).Path, "/socket");
    for (const std::string& head : {post, http10, WithTarget("/socket")}) {
        const RequestHead request = ReadRequestHead(head);
        EXPECT_TRUE(request.IsParsed) << head;
        EXPECT_FALSE(request.IsUpgrade) << head;
    }
    EXPECT_EQ(ReadRequestHead(post).Method, "POST");
}
}  // namespace
}  // namespace pellora
