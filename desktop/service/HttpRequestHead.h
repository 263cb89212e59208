#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pellora
{
// The request line and header lines of an HTTP/1.1 request exactly as the
// client sent them; what the service hands to its request handler.
struct HttpRequestHead
{
    std::string Method;
    std::string Target;  // the path of the request target (an absolute URL is cut to its path)
    std::string Version;
    std::vector<std::string> HeaderLines;  // "name:value" lines in order, without their line ends
};

// Splits a request head (everything before the empty line that ends it, with
// or without that line) into request line and header lines. Lines end in CR LF
// or a lone LF. Never fails: missing parts stay empty.
HttpRequestHead ParseRequestHead(std::string_view head);

// The value of the first header line whose name, the text before its first
// colon, is exactly "Origin" (letter case significant), with leading and
// trailing spaces removed; tabs stay. Empty when no line matches.
std::string FindOrigin(const std::vector<std::string>& headerLines);

// The path of a request target or URL: a text starting with "/" as it stands,
// otherwise the path part of the URL ("/" when it has none).
std::string GetURLPath(std::string_view text);
}  // namespace pellora
