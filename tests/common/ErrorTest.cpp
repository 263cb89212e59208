#include "common/Error.h"

#include <gtest/gtest.h>

namespace pellora
{
namespace
{
TEST(ErrorTest, ConversionErrorQuotesTheText)
{
    const ConversionError error("12ab");
    EXPECT_STREQ(error.what(), "\"12ab\" is an invalid integer");
    // Callers catch every user-readable failure as Error.
    EXPECT_THROW(throw ConversionError(""), Error);
}
}  // namespace
}  // namespace pellora
