#include "common/EventLog.h"

#include <array>
#include <cstdio>
#include <ctime>

namespace pellora
{
namespace
{
void AppendPrintable(std::string& line, std::string_view text)
{
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        line += (byte < 0x20 || byte == 0x7f) ? '?' : c;
    }
}
}  // namespace

std::string EventLine(std::string_view who, std::string_view what, std::string_view why)
{
    std::string line;
    AppendPrintable(line, who.empty() ? std::string_view("unknown site") : who);
    line += ' ';
    AppendPrintable(line, what);
    if (!why.empty()) {
        line += ": ";
        AppendPrintable(line, why);
    }
    return line;
}

std::string UtcTimestamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    std::array<char, 32> text{};
    std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text.data();
}

void LogEvent(std::string_view who, std::string_view what, std::string_view why)
{
    const std::string line = UtcTimestamp() + ' ' + EventLine(who, what, why) + '\n';
    // One write per line, so lines of several session threads never interleave.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}
}  // namespace pellora
