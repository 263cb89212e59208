#include "desktop/service/RequestHead.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <cstdint>

#include "common/Ascii.h"

namespace pellora
{
namespace
{
namespace http = boost::beast::http;

// Browsers send this name exactly; another spelling is not taken for it.
constexpr std::string_view kOriginHeaderName = "Origin";

std::string_view View(boost::beast::string_view text)
{
    return {text.data(), text.size()};
}

bool IsAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The length of a URL scheme and the "://" after it at the start of the text,
// or 0 when the text does not start with one.
std::size_t SchemePrefixLength(std::string_view text)
{
    if (text.empty() || !IsAsciiLetter(text.front())) {
        return 0;
    }
    std::size_t i = 1;
    while (i < text.size() &&
           (IsAsciiLetter(text[i]) || ascii::IsDigit(text[i]) || text[i] == '+' || text[i] == '-' || text[i] == '.')) {
        ++i;
    }
    return text.substr(i, 3) == "://" ? i + 3 : 0;
}

std::string_view CutQueryAndFragment(std::string_view text)
{
    return text.substr(0, text.find_first_of("?#"));
}

// Beast takes the target as sent: a path ("/a?b"), an absolute URL (which
// HTTP/1.1 servers must accept too), or "*" and host:port, which name no path
// and are left as they are.
std::string TargetPath(std::string_view target)
{
    const std::size_t schemeLength = SchemePrefixLength(target);
    if (schemeLength == 0) {
        return std::string(CutQueryAndFragment(target));
    }
    // The authority (user, password, host and port, an IPv6 host in brackets
    // included) cannot hold "/", "?" or "#", so the first of those ends it.
    const std::string_view rest = target.substr(schemeLength);
    const std::size_t authorityEnd = rest.find_first_of("/?#");
    if (authorityEnd == std::string_view::npos || rest[authorityEnd] != '/') {
        return "/";
    }
    return std::string(CutQueryAndFragment(rest.substr(authorityEnd)));
}

// Beast keeps each header's name as sent and its fields in the order they came.
std::string FindOrigin(const http::fields& fields)
{
    for (const auto& field : fields) {
        if (View(field.name_string()) == kOriginHeaderName) {
            return std::string(View(field.value()));
        }
    }
    return {};
}
}  // namespace

RequestHead ReadRequestHead(std::string_view head)
{
    RequestHead result;
    // Checked here as the connection reads it: Beast counts the request line
    // and the fields against its limit apart, which lets a byte or two more
    // through.
    if (head.size() > kMaxRequestHeadBytes) {
        return result;
    }
    http::request_parser<http::empty_body> parser;
    // Beast's own default (8 KiB) would refuse heads the service takes.
    parser.header_limit(static_cast<std::uint32_t>(kMaxRequestHeadBytes));
    boost::beast::error_code error;
    const std::size_t used = parser.put(boost::asio::buffer(head.data(), head.size()), error);
    if (error || used != head.size() || !parser.is_header_done()) {
        return result;
    }
    result.Message = parser.release();
    result.IsParsed = true;
    result.IsUpgrade = boost::beast::websocket::is_upgrade(result.Message);
    result.Method = View(result.Message.method_string());
    result.Path = TargetPath(View(result.Message.target()));
    result.Origin = FindOrigin(result.Message);
    return result;
}
}  // namespace pellora
