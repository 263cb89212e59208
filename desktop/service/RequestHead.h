#pragma once

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <cstddef>
#include <string>
#include <string_view>

// Beast's message types: include this only where the service talks HTTP, each
// translation unit with Beast costs seconds of build time.
namespace pellora
{
// Largest request head (request line and header lines) the service reads
// before the upgrade; browsers send well under 4 KiB.
inline constexpr std::size_t kMaxRequestHeadBytes = std::size_t{64} * 1024;

// The one reading of a request head: Beast's parse, and what the service
// decides with taken from it.
struct RequestHead
{
    // Beast's request, which answers an upgrade with 101; empty unless parsed.
    boost::beast::http::request<boost::beast::http::empty_body> Message;
    // False for anything Beast does not take as an HTTP/1 request head within
    // kMaxRequestHeadBytes (the other fields are then empty).
    bool IsParsed = false;
    // A WebSocket upgrade: GET, HTTP/1.1 or later, "Upgrade: websocket" and
    // "Connection: upgrade"; Beast's accept checks the rest.
    bool IsUpgrade = false;
    std::string Method;
    // The path of the request target, without query or fragment; an absolute
    // URL (https://localhost:20443/a?b) is cut to its path ("/a", or "/" when
    // it has none).
    std::string Path;
    // The value of the first header whose name is exactly "Origin", letter
    // case significant (what browsers send), spaces and tabs around it
    // dropped; empty when there is none. Later Origin headers are ignored, so
    // a second one cannot replace the one the origin check sees.
    std::string Origin;
};

// Reads a head: everything up to and including the empty line that ends it.
// Never throws for what the client sent; a head Beast refuses comes back with
// IsParsed false.
RequestHead ReadRequestHead(std::string_view head);
}  // namespace pellora
