#include "desktop/spool/JobOutcome.h"

#include <QString>
#include <array>
#include <cstdio>

namespace pellora
{
namespace
{
// A JSON string. Bytes that are not UTF-8 (a host name from the message, say)
// become U+FFFD first: a browser drops a connection whose text message is not
// UTF-8.
void AppendJsonString(std::string& out, const std::string& text)
{
    const QByteArray utf8 = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toUtf8();
    out += '"';
    for (const char c : utf8) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                std::array<char, 7> escaped{};
                std::snprintf(escaped.data(), escaped.size(), "\\u%04x", static_cast<unsigned>(c));
                out += escaped.data();
            } else {
                out += c;
            }
        }
    }
    out += '"';
}
}  // namespace

const char* JobStatusName(JobStatus status)
{
    switch (status) {
    case JobStatus::Printed:
        return "printed";
    case JobStatus::Failed:
        return "failed";
    case JobStatus::Cancelled:
        return "cancelled";
    case JobStatus::Refused:
        return "refused";
    }
    return "failed";
}

std::string JobEventText(std::uint64_t seq, std::size_t member, const JobOutcome& outcome)
{
    std::string text = R"({"event":"job","seq":)" + std::to_string(seq) + R"(,"member":)" + std::to_string(member) +
                       R"(,"status":")" + JobStatusName(outcome.Status) + R"(","message":)";
    AppendJsonString(text, outcome.Message);
    text += R"(,"printer":)";
    AppendJsonString(text, outcome.Printer);
    text += '}';
    return text;
}
}  // namespace pellora
