#include "desktop/jobs/ItemSplitter.h"

#include <gtest/gtest.h>

namespace pellora::test
{
namespace
{
using Items = std::vector<std::string>;

struct SplitCase
{
    std::string Text;
    Items Expected;
};

TEST(SplitItems, FollowsTheSeparatorAndQuoteRules)
{
    const SplitCase cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a|b|c", {"a", "b", "c"}},
        // Empty items: between, before and after separators.
        {"a||b", {"a", "", "b"}},
        {"|b|c", {"", "b", "c"}},
        {"a|b|", {"a", "b", ""}},
        {"|", {"", ""}},
        {"||", {"", "", ""}},
        // Spaces are ordinary characters.
        {" a | b ", {" a ", " b "}},
        // Quotes enclose an item, which may then hold the separator; a doubled
        // quote inside stands for one.
        {"\"a|b\"|c", {"a|b", "c"}},
        {"\"say \"\"hi\"\"\"|x", {"say \"hi\"", "x"}},
        {"\"\"|x", {"", "x"}},
        {"a|\"\"", {"a", ""}},
        {"\"\"\"\"", {"\""}},
        // An unclosed quote runs to the end.
        {"\"a|b", {"a|b"}},
        {"x|\"", {"x", ""}},
        // After the closing quote reading goes on directly: what follows
        // starts the next item.
        {"\"ab\"cd|e", {"ab", "cd", "e"}},
        {"\"ab\"|", {"ab", ""}},
        // A quote inside an unquoted item is an ordinary character.
        {"a\"b|c", {"a\"b", "c"}},
    };
    for (const SplitCase& c : cases) {
        EXPECT_EQ(SplitItems(c.Text, '|'), c.Expected) << "text: " << c.Text;
    }
}

TEST(SplitItems, UsesTheSeparatorItIsGiven)
{
    EXPECT_EQ(SplitItems("1,2,\"a,b.pdf\"", ','), (Items{"1", "2", "a,b.pdf"}));
    EXPECT_EQ(SplitItems("1|2,x", ','), (Items{"1|2", "x"}));
}
}  // namespace
}  // namespace pellora::test
