// Takes the path of a request target or URL (GetURLPath).
#include <cstddef>
#include <cstdint>
#include <string>

#include "desktop/service/HttpRequestHead.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace pellora;
    const std::string_view text = fuzz::AsText(data, size);
    const std::string path = GetURLPath(text);

    // Text that begins with a slash comes back whole, so "/a?b=1" keeps its query and must skip
    // the checks below.
    if (text.starts_with('/')) {
        fuzz::Expect(path == text, "a path is taken as it stands");
        return 0;
    }
    // "/" is accepted even when the text holds no slash.
    fuzz::Expect(path == "/" || text.find(path) != std::string_view::npos, "the path is cut from the text");
    fuzz::Expect(path.find_first_of("?#") == std::string::npos, "query and fragment are cut off");
    return 0;
}
