// Builds the site key of a page's origin, as the Origin header brings it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/Error.h"
#include "desktop/sites/SitePermission.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace pellora;
    const std::string_view origin = fuzz::AsText(data, size);
    try {
        const std::string key = BuildSiteKey(origin);
        // The key is cut from the origin; a port loses its sign and zeros.
        fuzz::Expect(key.size() <= origin.size(), "the key is no longer than the origin");
        for (const char c : key) {
            fuzz::Expect(c < 'A' || c > 'Z', "the key is in lower case");
        }
        // A fully qualified host is the same site as the one without the dot.
        fuzz::Expect(!key.ends_with('.'), "the host has no trailing dot");
    } catch (const ConversionError&) {
        // A port that is not a number: the lookup reads it as not listed.
    }
    return 0;
}
