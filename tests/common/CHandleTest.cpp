#include "common/CHandle.h"

#include <gtest/gtest.h>
#include <utility>
#include <vector>

namespace pellora
{
namespace
{
// What the free functions below were given, in order.
std::vector<int> g_freed;
std::vector<int> g_freedLengths;

void FreeNumber(int* number)
{
    g_freed.push_back(*number);
    delete number;
}

void FreeNumbers(int length, int* numbers)
{
    g_freedLengths.push_back(length);
    delete[] numbers;
}

using Number = CHandle<int, FreeNumber>;
using Numbers = CountedCHandle<int, FreeNumbers>;

// The owner costs no more than the bare pointer, as a function-pointer deleter would.
static_assert(sizeof(Number) == sizeof(int*));

class CHandleTest : public testing::Test
{
protected:
    CHandleTest()
    {
        g_freed.clear();
        g_freedLengths.clear();
    }
};

TEST_F(CHandleTest, FreesEachObjectOnceThroughItsFunction)
{
    {
        Number kept(new int(1));
        Number replaced(new int(2));
        replaced.reset(new int(3));
        EXPECT_EQ(g_freed, std::vector<int>{2});
        Number moved(std::move(kept));
        const Number empty;
        // Made as one written for unique_ptr<int, decltype(&FreeNumber)>.
        const Number fromFunction(new int(4), &FreeNumber);
    }
    EXPECT_EQ(g_freed, (std::vector<int>{2, 4, 1, 3}));
}

TEST_F(CHandleTest, CountedHandleFreesWithTheLengthItWasMadeWith)
{
    {
        const Numbers three(new int[3]{}, {3});
        const Numbers none(nullptr, {5});
    }
    EXPECT_EQ(g_freedLengths, std::vector<int>{3});
}
}  // namespace
}  // namespace pellora
