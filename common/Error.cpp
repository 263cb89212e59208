/*
 * Builds the whole message at construction; empty text leaves bare quotes.
 */
#include "common/Error.h"

namespace pellora
{
ConversionError::ConversionError(const std::string& text) : Error("\"" + text + "\" is an invalid integer")
{
}
}  // namespace pellora
