#pragma once

#include <string>

#include "common/Error.h"
#include "desktop/printing/JobCancelled.h"

namespace pellora::test
{
// How a job cancelled by its stop signal ends, as JobEnd reports it.
inline const std::string kCancelled = "cancelled: Pellora was closed before the job was printed.";

// What the action ended with: the message of JobCancelled after
// "cancelled: ", that of any other Error as it stands, or nothing.
template <typename Action> std::string JobEnd(Action&& action)
{
    try {
        action();
    } catch (const JobCancelled& cancelled) {
        return std::string("cancelled: ") + cancelled.what();
    } catch (const Error& error) {
        return error.what();
    }
    return {};
}
}  // namespace pellora::test
