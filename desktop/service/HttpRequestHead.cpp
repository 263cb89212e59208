#include "desktop/service/HttpRequestHead.h"

#include "common/TextHelpers.h"

namespace pellora
{
namespace
{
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
            return TrimSpaces(std::string_view(line).substr(colon + 1));
        }
    }
    return {};
}
}  // namespace pellora
