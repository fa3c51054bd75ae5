/*
 * Tests the checked integer helpers, which give the exact result when it fits the type and
 * std::nullopt when it overflows or, for unsigned types, goes below zero. checked_product and
 * checked_sum fold a vector with these checks, and checked_cast refuses any value outside the
 * target type's range.
 */
#include "util/checked.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace qel::util {
namespace {

TEST(Checked, AddMulSub) {
  constexpr auto u64max = std::numeric_limits<std::uint64_t>::max();
  constexpr auto i64max = std::numeric_limits<std::int64_t>::max();
  // u64max - 1 + 1 lands exactly on the maximum, so reaching the bound is allowed and one step
  // past it is not.
  EXPECT_EQ(checked_add<std::uint64_t>(u64max - 1, 1), u64max);
  EXPECT_EQ(checked_add<std::uint64_t>(u64max, 1), std::nullopt);
  // 2^32·2^31 = 2^63 fits in u64; 2^32·2^32 = 2^64 is one bit too wide.
  EXPECT_EQ(checked_mul<std::uint64_t>(1ull << 32, 1ull << 31), 1ull << 63);
  EXPECT_EQ(checked_mul<std::uint64_t>(1ull << 32, 1ull << 32), std::nullopt);
  EXPECT_EQ(checked_mul<std::int64_t>(i64max, -1), -i64max);
  // i64 has no +2^63, so min·-1 overflows while max·-1 fits.
  EXPECT_EQ(checked_mul<std::int64_t>(std::numeric_limits<std::int64_t>::min(), -1), std::nullopt);
  EXPECT_EQ(checked_sub<std::uint64_t>(1, 2), std::nullopt);
  EXPECT_EQ(checked_mul<std::size_t>(3, 5), 15u);
}

TEST(Checked, ProductStopsAtFirstOverflow) {
  EXPECT_EQ(checked_product(std::vector<std::uint64_t>{}), 1u);
  EXPECT_EQ(checked_product(std::vector<std::uint64_t>{2, 3, 4}), 24u);
  // A later zero does not hide an earlier overflow.
  EXPECT_EQ(checked_product(std::vector<std::uint64_t>{1ull << 40, 1ull << 40, 0}), std::nullopt);
  // The fold stops at the first overflow, so with 2^40·2^40 first a trailing 0 cannot rescue it;
  // with the 0 first, the running product stays 0 and the large factors never overflow.
  EXPECT_EQ(checked_product(std::vector<std::uint64_t>{0, 1ull << 40, 1ull << 40}), 0u);
  EXPECT_EQ(checked_sum(std::vector<std::uint64_t>{~0ull, 1}), std::nullopt);
  // 65536 is one past the u16 maximum, and -1 is below zero.
  EXPECT_EQ((checked_cast<std::uint16_t, std::uint64_t>(65536)), std::nullopt);
  EXPECT_EQ((checked_cast<std::uint16_t, std::int64_t>(-1)), std::nullopt);
  EXPECT_EQ((checked_cast<std::uint16_t, std::int64_t>(7)), 7);
}

}  // namespace
}  // namespace qel::util
