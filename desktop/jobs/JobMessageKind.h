#pragma once

#include <string_view>

namespace pellora
{
// What a binary message from a page holds, told by its leading bytes.
enum class JobMessageKind
{
    None,      // neither magic: not a job at all
    Job,       // "cpj" 2
    JobGroup,  // "cpjg" 2
};

JobMessageKind GetJobMessageKind(std::string_view bytes);
}  // namespace pellora
