#pragma once

#include <stdexcept>
#include <string>

namespace pellora
{
// A failure whose message is meant for the user: it is shown as it stands in a
// message box, an "Error: " reply or an "ERROR: " line.
class Error : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A text that should have held a decimal integer but did not. The message is
// the text in double quotes followed by " is an invalid integer".
class ConversionError : public Error
{
public:
    explicit ConversionError(const std::string& text);
};
}  // namespace pellora
