#pragma once

#include <string>
#include <utility>

#include "common/Error.h"
#include "desktop/jobs/JobError.h"

namespace pellora::test
{
// The message of the Error the action raises; empty when it raises none, so
// that comparing with an expected message fails when nothing was raised.
template <typename Action> std::string ErrorTextOf(Action&& action)
{
    try {
        std::forward<Action>(action)();
    } catch (const Error& error) {
        return error.what();
    }
    return {};
}

// What a page is told of the failure the action raises; Reason None when it
// raises none.
struct RaisedFailure
{
    std::string Message;      // what() : the user's text
    std::string PageMessage;  // the page's
    FailureReason Reason = FailureReason::None;
};

template <typename Action> RaisedFailure FailureRaisedBy(Action&& action)
{
    try {
        std::forward<Action>(action)();
    } catch (const std::exception& error) {
        return {error.what(), PageMessageOf(error), ReasonOf(error)};
    }
    return {};
}

}  // namespace pellora::test
