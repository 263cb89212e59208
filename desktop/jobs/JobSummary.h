#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pellora
{
// What a job log line tells of one job of a binary message, read from the
// message's fields without decoding or copying its print data.
struct JobSummary
{
    std::string Target;       // "default", "printer NAME", "network |ADDRESS|PORT", "dialog", ...; empty when unknown
    std::uint64_t Bytes = 0;  // the length of the print data
    std::string Copies;       // the raw copies prefix ("1" without one), "files" for a file group
};

// One summary per job of the message (a group's members in order); a single
// empty summary for a message that is not a job or whose lengths do not fit.
std::vector<JobSummary> SummariseJobMessage(std::string_view message);
}  // namespace pellora
