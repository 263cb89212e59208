#pragma once

#include <string>
#include <utility>

#include "common/Error.h"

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
}  // namespace pellora::test
