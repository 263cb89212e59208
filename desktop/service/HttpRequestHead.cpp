#include "desktop/service/HttpRequestHead.h"

#include "common/Ascii.h"

namespace pellora
{
namespace
{
bool IsAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The length of a URL scheme name at the start of the text followed by "://",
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
    if (text.substr(i, 3) != "://") {
        return 0;
    }
    return i + 3;
}

std::string_view CutQueryAndFragment(std::string_view text)
{
    return text.substr(0, text.find_first_of("?#"));
}
// The request header that names the page's origin; its name is compared with
// letter case significant.
constexpr std::string_view kOriginHeaderName = "Origin";

// Takes the next line off the text; the line end (CR LF or LF) is dropped.
std::string_view TakeLine(std::string_view& text)
{
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    return line;
}

// The next word of the request line and the text after the space that ends it.
std::string_view TakeWord(std::string_view& line)
{
    const std::size_t end = line.find(' ');
    const std::string_view word = line.substr(0, end);
    line.remove_prefix(end == std::string_view::npos ? line.size() : end + 1);
    return word;
}
}  // namespace

HttpRequestHead ParseRequestHead(std::string_view head)
{
    HttpRequestHead result;
    std::string_view requestLine = TakeLine(head);
    result.Method = TakeWord(requestLine);
    const std::string_view target = TakeWord(requestLine);
    result.Target = target.empty() ? std::string() : GetURLPath(target);
    result.Version = requestLine;
    while (!head.empty()) {
        const std::string_view line = TakeLine(head);
        if (line.empty()) {
            break;
        }
        result.HeaderLines.emplace_back(line);
    }
    return result;
}

std::string FindOrigin(const std::vector<std::string>& headerLines)
{
    for (const std::string& line : headerLines) {
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos && std::string_view(line).substr(0, colon) == kOriginHeaderName) {
            return std::string(ascii::TrimSpaces(std::string_view(line).substr(colon + 1)));
        }
    }
    return {};
}

std::string GetURLPath(std::string_view text)
{
    if (!text.empty() && text.front() == '/') {
        return std::string(text);
    }
    if (text.find_first_of("/:") == std::string_view::npos) {
        return std::string(CutQueryAndFragment(text));
    }
    // What follows the scheme is the authority (user, password, host and port,
    // an IPv6 host in brackets included); none of these may hold "/", "?" or
    // "#", so the first of those ends it.
    const std::string_view rest = text.substr(SchemePrefixLength(text));
    const std::size_t authorityEnd = rest.find_first_of("/?#");
    if (authorityEnd == std::string_view::npos || rest[authorityEnd] != '/') {
        return "/";
    }
    return std::string(CutQueryAndFragment(rest.substr(authorityEnd)));
}
}  // namespace pellora
