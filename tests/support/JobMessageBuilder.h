#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Builds binary print job and job group messages byte by byte, as a web page
// sends them. The wire bytes are written out here on purpose rather than taken
// from the program's constants, so that the tests check the format itself.
namespace pellora::test
{
// A signed 32-bit integer, least significant byte first.
inline std::string Int32Bytes(std::int32_t value)
{
    const auto bits = static_cast<std::uint32_t>(value);
    std::string bytes(4, '\0');
    for (std::size_t i = 0; i < 4; ++i) {
        bytes[i] = static_cast<char>((bits >> (8 * i)) & 0xFFU);
    }
    return bytes;
}

// A settings block: the printer kind byte and the target text.
inline std::string TargetBlock(std::uint8_t kind, std::string_view text = {})
{
    return std::string(1, static_cast<char>(kind)) + std::string(text);
}

inline const std::string kJobMagicBytes{"cpj\x02", 4};
inline const std::string kGroupMagicBytes{"cpjg\x02", 5};
inline const std::string kZipSignatureBytes{"PK\x03\x04", 4};

// A job without its magic (a group member), with the lengths given as they
// stand, so that tests can make them lie.
inline std::string JobBodyWithLengths(std::int32_t printDataLength, std::int32_t bodyLength, std::string_view body)
{
    return Int32Bytes(printDataLength) + Int32Bytes(bodyLength) + std::string(body);
}

// A group member (or a job message without its magic) with true lengths.
inline std::string GroupMember(std::string_view printData, std::string_view settings)
{
    return JobBodyWithLengths(static_cast<std::int32_t>(printData.size()),
                              static_cast<std::int32_t>(printData.size() + settings.size()),
                              std::string(printData) + std::string(settings));
}

// A whole job message with true lengths.
inline std::string JobMessage(std::string_view printData, std::string_view settings, std::string_view trailing = {})
{
    return kJobMagicBytes + GroupMember(printData, settings) + std::string(trailing);
}

// A group message: the count as given, then the members and trailing bytes.
inline std::string GroupMessageWithCount(std::int32_t count, const std::vector<std::string>& members,
                                         std::string_view trailing = {})
{
    std::string message = kGroupMagicBytes + Int32Bytes(count);
    for (const std::string& member : members) {
        message += member;
    }
    return message + std::string(trailing);
}

// The bytes in a heap block of exactly their size, so that the address
// sanitizer catches a read past the end of a message (a std::string may have
// room behind its bytes).
class ExactBytes
{
public:
    explicit ExactBytes(std::string_view bytes) : m_bytes(bytes.begin(), bytes.end()) {}
    [[nodiscard]] std::string_view View() const noexcept { return {m_bytes.data(), m_bytes.size()}; }

private:
    std::vector<char> m_bytes;
};

inline std::string GroupMessage(const std::vector<std::string>& members, std::string_view trailing = {})
{
    return GroupMessageWithCount(static_cast<std::int32_t>(members.size()), members, trailing);
}
}  // namespace pellora::test
