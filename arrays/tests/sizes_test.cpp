// The checked size computation behind every block request.
#include <climits>
#include <cstdint>

#include <gtest/gtest.h>

#include "kalvoutil-layout.h"

namespace {

using kalvo::block_bytes;
using kalvo::range_count;

TEST(BlockSizes, RangeCountsNeedMoreThanInt)
{
    EXPECT_EQ(range_count(1, 10), 10);
    EXPECT_EQ(range_count(5, 4), 0);
    // A count is high - low + 1 and is not clamped at zero: one below low gives 0, two below gives
    // 3 - 5 + 1 = -1.
    EXPECT_EQ(range_count(5, 3), -1);
    // The full int range holds 2^32 values, and its reversal gives -(2^32 - 1) + 1; neither fits a
    // 32-bit int.
    EXPECT_EQ(range_count(INT_MIN, INT_MAX), 1LL << 32);
    EXPECT_EQ(range_count(INT_MAX, INT_MIN), 2 - (1LL << 32));
}

TEST(BlockSizes, ProductPlusSpareSlotTimesElementSize)
{
    EXPECT_EQ(block_bytes({10}, 8), 88u);
    EXPECT_EQ(block_bytes({0}, 8), 8u);  // empty range: the spare slot
    EXPECT_EQ(block_bytes({3, 4}, 4), 52u);
    EXPECT_EQ(block_bytes({2, 3, 4}, 4), 100u);
    EXPECT_EQ(block_bytes({2, 2, 2, 2}, 8), 136u);
    // One empty range makes the whole product 0, wherever it stands in the list.
    EXPECT_EQ(block_bytes({5, 0, 7}, 8), 8u);
    EXPECT_EQ(block_bytes({1LL << 32, 1LL << 16}, 8), ((std::size_t{1} << 48) + 1) * 8);
}

TEST(BlockSizes, UnrepresentableSizesAreZero)
{
    constexpr long long two32 = 1LL << 32;
    EXPECT_EQ(block_bytes({-1}, 8), 0u);
    EXPECT_EQ(block_bytes({4, -1}, 1), 0u);
    EXPECT_EQ(block_bytes({two32, two32}, 1), 0u);            // product wraps to 0
    EXPECT_EQ(block_bytes({two32 - 1, two32 + 1}, 1), 0u);    // product SIZE_MAX, spare slot wraps
    // The largest product here that still fits: 2^64 - 2^32 elements plus one slot, written
    // relative to SIZE_MAX.
    EXPECT_EQ(block_bytes({two32 - 1, two32}, 1), SIZE_MAX - two32 + 2);
    EXPECT_EQ(block_bytes({(1LL << 61) - 1}, 8), 0u);         // bytes wrap
    // One element fewer than the case above: (2^61 - 1) * 8 = 2^64 - 8, which is SIZE_MAX - 7.
    EXPECT_EQ(block_bytes({(1LL << 61) - 2}, 8), SIZE_MAX - 7);
    EXPECT_EQ(block_bytes({two32, two32, two32, two32}, 8), 0u);
}

} // namespace
