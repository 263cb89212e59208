/*
 * Builds a signed length from four bytes, last byte first.
 */
#include "desktop/jobs/LengthField.h"

namespace pellora
{
std::int32_t ReadInt32LittleEndian(std::string_view bytes)
{
    if (bytes.size() != 4) {
        return 0;
    }
    std::uint32_t value = 0;
    for (std::size_t i = 4; i-- > 0;) {
        // Unsigned throughout, so no shift overflows: hex bytes 10 01 00 00 give 272.
        value = (value << 8U) | static_cast<unsigned char>(bytes[i]);
    }
    return static_cast<std::int32_t>(value);
}
}  // namespace pellora
