/*
 * Turns text into a form where controls and malformed bytes show as escapes, and turns the
 * one-line form back into bytes. AppendLogText works from the front of the text: DecodeUtf8 judges
 * what stands there, and its answer selects an escape or a plain copy. UnescapeLogText reverses
 * this in one pass, so an escape added to the writer needs a matching case there.
 */
#include "common/LogText.h"

#include <cstdint>

#include "common/Ascii.h"

namespace pellora
{
namespace
{
constexpr std::string_view kHex = "0123456789abcdef";

// A code point read from well-formed UTF-8, and how many bytes it took.
struct Decoded
{
    char32_t CodePoint = 0;
    std::size_t Length = 0;  // 0: the byte at the start is not part of well-formed UTF-8
};

bool IsContinuation(unsigned char byte, unsigned char low = 0x80, unsigned char high = 0xBF)
{
    return byte >= low && byte <= high;
}

// The well-formed byte sequences of the Unicode standard (table 3-7): no
// overlong forms, no surrogates, nothing past U+10FFFF.
Decoded DecodeUtf8(std::string_view text)
{
    // Reading past the end gives 0, which is no continuation byte, so a sequence cut short fails
    // the range checks below. Empty text would decode as a one-byte NUL, so the caller must rule
    // it out first.
    const auto byte = [&](std::size_t i) {
        return i < text.size() ? static_cast<unsigned char>(text[i]) : 0U;
    };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return {lead, 1};
    }
    std::size_t length = 0;
    unsigned char low = 0x80;  // the range of the second byte
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // After 0xE0 a lower second byte would encode a value below U+0800, which fits in two
        // bytes; after 0xED a higher one would give a surrogate.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // The same for four bytes: below 0x90 the value would fit in three, and above 0x8F after
        // 0xF4 it would pass U+10FFFF.
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return {};
    }
    if (!IsContinuation(static_cast<unsigned char>(byte(1)), low, high)) {
        return {};
    }
    // The shift leaves just the lead byte's value bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4.
    // E2 80 AE starts as 0x2, becomes 0x80 and then 0x202E.
    char32_t codePoint = lead & (0x7FU >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if (!IsContinuation(static_cast<unsigned char>(byte(i)))) {
            return {};
        }
        codePoint = (codePoint << 6) | (byte(i) & 0x3FU);
    }
    return {codePoint, length};
}

// Shown as an escape although it is well-formed: C1 controls, and what
// reorders or breaks the line around it.
bool IsHiddenFormat(char32_t codePoint)
{
    return (codePoint >= 0x80 && codePoint <= 0x9F) || codePoint == 0x061C || codePoint == 0x200E ||
           codePoint == 0x200F || (codePoint >= 0x2028 && codePoint <= 0x202E) ||
           (codePoint >= 0x2066 && codePoint <= 0x2069);
}

void AppendByteEscape(std::string& out, unsigned char byte)
{
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
}

// Writes exactly four digits, which is enough because the highest code point IsHiddenFormat
// accepts is U+2069.
void AppendCodePointEscape(std::string& out, char32_t codePoint)
{
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) {
        out += kHex[(codePoint >> shift) & 0xF];
    }
}

// Three bytes are the longest form needed, since four hex digits cannot exceed 0xFFFF. The caller
// has already refused surrogates.
void AppendUtf8(std::string& out, char32_t codePoint)
{
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

int HexDigit(char c)
{
    if (ascii::IsDigit(c)) {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// The value of `count` lower-case hex digits at the start of the text.
std::optional<char32_t> ParseHex(std::string_view text, std::size_t count)
{
    if (text.size() < count) {
        return std::nullopt;
    }
    char32_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const int digit = HexDigit(text[i]);
        if (digit < 0) {
            return std::nullopt;
        }
        value = value * 16 + static_cast<char32_t>(digit);
    }
    return value;
}
}  // namespace

void AppendLogText(std::string& out, std::string_view text, LogTextLayout layout)
{
    const bool oneLine = layout == LogTextLayout::OneLine;
    while (!text.empty()) {
        const Decoded decoded = DecodeUtf8(text);
        if (decoded.Length == 0) {
            AppendByteEscape(out, static_cast<unsigned char>(text.front()));
            // Only one byte is dropped, so the next is judged afresh: E2 followed by "A" becomes
            // \xe2A and the letter survives.
            text.remove_prefix(1);
            continue;
        }
        const char32_t c = decoded.CodePoint;
        if (c == '\\' && oneLine) {
            // Without the doubling, a backslash and an "n" in the text would read back as a line
            // feed.
            out += "\\\\";
        } else if (c == '\t' || c == '\n' || c == '\r') {
            if (oneLine) {
                out += '\\';
                out += c == '\t' ? 't' : (c == '\n' ? 'n' : 'r');
            } else {
                out += static_cast<char>(c);
            }
        } else if (c < 0x20 || c == 0x7F) {
            AppendByteEscape(out, static_cast<unsigned char>(c));
        } else if (IsHiddenFormat(c)) {
            AppendCodePointEscape(out, c);
        } else {
            out.append(text.substr(0, decoded.Length));
        }
        text.remove_prefix(decoded.Length);
    }
}

std::string EscapeLogText(std::string_view text, LogTextLayout layout)
{
    std::string out;
    out.reserve(text.size());
    AppendLogText(out, text, layout);
    return out;
}

std::optional<std::string> UnescapeLogText(std::string_view text)
{
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            bytes += text[i];
            continue;
        }
        if (++i == text.size()) {
            return std::nullopt;
        }
        switch (text[i]) {
        case '\\':
            bytes += '\\';
            break;
        case 't':
            bytes += '\t';
            break;
        case 'n':
            bytes += '\n';
            break;
        case 'r':
            bytes += '\r';
            break;
        case 'x': {
            // i is on the "x" and below the size, so substr(i + 1) is in range even when no digits
            // follow; ParseHex then refuses the short text.
            const std::optional<char32_t> byte = ParseHex(text.substr(i + 1), 2);
            if (!byte) {
                return std::nullopt;
            }
            bytes += static_cast<char>(*byte);
            // Moves to the last digit; the loop's own ++i then steps past it.
            i += 2;
            break;
        }
        case 'u': {
            const std::optional<char32_t> codePoint = ParseHex(text.substr(i + 1), 4);
            if (!codePoint || (*codePoint >= 0xD800 && *codePoint <= 0xDFFF)) {
                return std::nullopt;
            }
            AppendUtf8(bytes, *codePoint);
            i += 4;
            break;
        }
        default:
            return std::nullopt;
        }
    }
    return bytes;
}
}  // namespace pellora
