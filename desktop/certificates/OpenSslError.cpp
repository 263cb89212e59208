/*
 * Turns this thread's OpenSSL error queue into text or an exception, leaving the queue empty.
 */
#include "desktop/certificates/OpenSslError.h"

#include <array>

#include <openssl/err.h>

#include "common/Error.h"

namespace pellora::openssl
{
std::string TakeErrorText()
{
    // The oldest entry is read before the clearing, which would otherwise discard the reason with
    // the rest.
    const unsigned long first = ERR_get_error();
    ERR_clear_error();
    if (first == 0) {
        return {};
    }
    std::array<char, 256> text{};
    ERR_error_string_n(first, text.data(), text.size());
    return text.data();
}

void ThrowError(std::string_view what)
{
    std::string message(what);
    if (const std::string reason = TakeErrorText(); !reason.empty()) {
        message += ": " + reason;
    }
    throw Error(message);
}
}  // namespace pellora::openssl
