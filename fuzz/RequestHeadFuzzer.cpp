// Splits the head of an HTTP request into request line and header lines and
// finds the Origin header, as the service does for every connection.
#include <cstddef>
#include <cstdint>
#include <string>

#include "desktop/service/HttpRequestHead.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace pellora;
    const std::string_view text = fuzz::AsText(data, size);
    const HttpRequestHead head = ParseRequestHead(text);

    fuzz::Expect(head.Method.find_first_of(" \n") == std::string::npos, "the method is one word");
    fuzz::Expect(head.Version.find('\n') == std::string::npos, "the version is on the request line");
    std::size_t total = head.Method.size() + head.Version.size();
    for (const std::string& line : head.HeaderLines) {
        fuzz::Expect(!line.empty() && line.find('\n') == std::string::npos, "a header line is one line");
        total += line.size();
    }
    fuzz::Expect(total <= text.size(), "the parts hold no more than the head");

    const std::string origin = FindOrigin(head.HeaderLines);
    fuzz::Expect(!origin.starts_with(' ') && !origin.ends_with(' '), "the origin is trimmed");
    fuzz::Expect(origin.size() <= text.size(), "the origin is cut from the head");
    return 0;
}
