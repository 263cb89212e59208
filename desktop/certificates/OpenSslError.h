#pragma once

#include <string>
#include <string_view>

namespace pellora::openssl
{
// Takes every entry off this thread's OpenSSL error queue and returns the
// oldest one as text (empty when the queue was empty).
std::string TakeErrorText();

// Throws pellora::Error with "what" followed by OpenSSL's own reason, so that a
// failure of key generation or signing reaches the user as the library tells it.
[[noreturn]] void ThrowError(std::string_view what);
}  // namespace pellora::openssl
