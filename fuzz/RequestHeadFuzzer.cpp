// Reads the head of an HTTP request as the service does for every connection:
// Beast's parse, the target cut to its path and the Origin header.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "desktop/service/RequestHead.h"
#include "fuzz/FuzzSupport.h"

namespace
{
// Space and tab are the blanks HTTP allows around a header value.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace pellora;
    const std::string_view text = fuzz::AsText(data, size);
    const RequestHead head = ReadRequestHead(text);

    if (!head.IsParsed) {
        // Fields must not be half filled: a caller that overlooks IsParsed then finds empty text,
        // not part of a refused request.
        fuzz::Expect(!head.IsUpgrade && head.Method.empty() && head.Path.empty() && head.Origin.empty(),
                     "a refused head yields nothing");
        return 0;
    }
    // Reached only by parsed heads, so a text over the limit has to be refused, not cut short.
    fuzz::Expect(text.size() <= kMaxRequestHeadBytes, "the head fits the limit");
    fuzz::Expect(!head.Method.empty() && head.Method.find_first_of(" \r\n") == std::string::npos,
                 "the method is one word");
    // Reads as "an upgrade implies GET"; a plain request passes with whatever method it has.
    fuzz::Expect(!head.IsUpgrade || head.Method == "GET", "only GET upgrades");
    fuzz::Expect(head.Path.find_first_of("?# \r\n") == std::string::npos, "the path has no query or fragment");
    fuzz::Expect(head.Path.size() <= text.size(), "the path is cut from the head");

    const std::string& origin = head.Origin;
    // The empty test comes first because front() and back() need at least one character. A missing
    // Origin header passes this way.
    fuzz::Expect(origin.empty() || (!IsBlank(origin.front()) && !IsBlank(origin.back())), "the origin is trimmed");
    fuzz::Expect(origin.find_first_of("\r\n") == std::string::npos, "the origin is one line");
    fuzz::Expect(origin.size() <= text.size(), "the origin is cut from the head");
    return 0;
}
