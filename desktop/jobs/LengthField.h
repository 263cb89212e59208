#pragma once

#include <cstdint>
#include <string_view>

namespace pellora
{
// A length or count field of a job message: exactly four bytes, least
// significant first, as a signed 32-bit integer; any other number of bytes
// gives 0.
std::int32_t ReadInt32LittleEndian(std::string_view bytes);
}  // namespace pellora
