// Bit element routines: shifts and rotates modulo the width, counts within
// the element's own width, reversal and byte swaps.
#include "ops/kernel/bits.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <random>

namespace {

namespace bits = qel::ops::kernel::bits;

// Checks all four counts of one value at once: ones, zeros, leading zeros, trailing zeros.
template <typename T>
void expect_counts(T x, std::uint32_t ones, std::uint32_t zeros, std::uint32_t lead, std::uint32_t trail) {
  EXPECT_EQ(bits::CountOnes{}.apply(x), ones);
  EXPECT_EQ(bits::CountZeros{}.apply(x), zeros);
  EXPECT_EQ(bits::LeadingZeros{}.apply(x), lead);
  EXPECT_EQ(bits::TrailingZeros{}.apply(x), trail);
}

TEST(Bits, Counts) {
  // Zero has as many zeros, leading and trailing, as its own width of 8 to 64 bits, not the width
  // of a promoted int.
  expect_counts(std::uint8_t{0}, 0, 8, 8, 8);
  expect_counts(std::int16_t{0}, 0, 16, 16, 16);
  expect_counts(std::int32_t{0}, 0, 32, 32, 32);
  expect_counts(std::uint64_t{0}, 0, 64, 64, 64);
  expect_counts(std::int8_t{-1}, 8, 0, 0, 0);
  expect_counts(std::uint16_t{65535}, 16, 0, 0, 0);
  expect_counts(std::int64_t{-1}, 64, 0, 0, 0);
  // Leading zeros count inside the type: 1 as i8 has 7 and as u64 has 63; a negative value has
  // none.
  EXPECT_EQ(bits::LeadingZeros{}.apply(std::int8_t{1}), 7u);
  EXPECT_EQ(bits::LeadingZeros{}.apply(std::uint64_t{1}), 63u);
  EXPECT_EQ(bits::LeadingZeros{}.apply(std::int16_t{-1}), 0u);
  EXPECT_EQ(bits::LeadingZeros{}.apply(std::int32_t{-5}), 0u);
  // The minimum i32 is the top bit alone, so it has 31 trailing zeros.
  EXPECT_EQ(bits::TrailingZeros{}.apply(std::numeric_limits<std::int32_t>::min()), 31u);
  EXPECT_EQ(bits::TrailingZeros{}.apply(std::uint8_t{128}), 7u);
}

// The shift-and-add counts against the standard library's, over every 8- and
// 16-bit pattern and random wider ones (with single bits and runs of ones,
// where carries between the folded sums would show).
template <typename T>
void expect_counts_match_std(T x) {
  using V = std::make_unsigned_t<T>;
  // The value is reinterpreted as the unsigned type of the same width because the std bit
  // functions take only unsigned types; the unary plus in the messages prints 8-bit values as
  // numbers.
  const V v = static_cast<V>(x);
  const auto w = static_cast<std::uint32_t>(sizeof(T) * 8);
  ASSERT_EQ(bits::CountOnes{}.apply(x), static_cast<std::uint32_t>(std::popcount(v))) << +v;
  ASSERT_EQ(bits::CountZeros{}.apply(x), w - static_cast<std::uint32_t>(std::popcount(v))) << +v;
  ASSERT_EQ(bits::LeadingZeros{}.apply(x), static_cast<std::uint32_t>(std::countl_zero(v))) << +v;
  ASSERT_EQ(bits::TrailingZeros{}.apply(x), static_cast<std::uint32_t>(std::countr_zero(v))) << +v;
}

template <typename T>
void expect_wide_counts_match_std() {
  using V = std::make_unsigned_t<T>;
  constexpr unsigned w = sizeof(T) * 8;
  // A fixed seed makes a failing value repeat on every run.
  std::mt19937_64 rng(20);
  // For each bit position: that bit alone, ones from the bottom up to width minus i, and ones from
  // bit i to the top.
  for (unsigned i = 0; i < w; ++i) {
    expect_counts_match_std(static_cast<T>(V{1} << i));
    expect_counts_match_std(static_cast<T>(static_cast<V>(~V{0}) >> i));
    expect_counts_match_std(static_cast<T>(static_cast<V>(~V{0}) << i));
  }
  for (int i = 0; i < 20000; ++i) {
    V v = static_cast<V>(rng());
    // Shifting right by a random amount below the width gives every count of leading zeros.
    v = static_cast<V>(v >> (rng() % w));  // all lengths of leading zeros
    expect_counts_match_std(static_cast<T>(v));
  }
}

TEST(Bits, CountsMatchTheStandardLibrary) {
  // Every 8- and 16-bit pattern, both as signed and as unsigned.
  for (unsigned v = 0; v < 256; ++v) {
    expect_counts_match_std(static_cast<std::uint8_t>(v));
    expect_counts_match_std(static_cast<std::int8_t>(v));
  }
  for (unsigned v = 0; v < 65536; ++v) {
    expect_counts_match_std(static_cast<std::uint16_t>(v));
    expect_counts_match_std(static_cast<std::int16_t>(v));
  }
  expect_wide_counts_match_std<std::uint32_t>();
  expect_wide_counts_match_std<std::int32_t>();
  expect_wide_counts_match_std<std::uint64_t>();
  expect_wide_counts_match_std<std::int64_t>();
}

TEST(Bits, Shifts) {
  const bits::ShiftLeft shl;
  const bits::ShiftRight shr;
  // Shift counts are taken modulo the width: 8 in u8 is 0 so 1 stays 1, 9 is 1, and -1 in i32 is
  // 31, giving the minimum.
  EXPECT_EQ(shl.apply(std::uint8_t{1}, std::uint8_t{8}), 1);
  EXPECT_EQ(shl.apply(std::uint8_t{1}, std::uint8_t{9}), 2);
  EXPECT_EQ(shl.apply(std::int32_t{1}, std::int32_t{-1}), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(shl.apply(std::uint16_t{1}, std::uint16_t{15}), 32768);
  EXPECT_EQ(shl.apply(std::int8_t{-1}, std::int8_t{7}), -128);
  // Right shifts of signed values keep the sign, so -128 >> 7 is -1, while u8 128 >> 7 is 1; a
  // count of 8 wraps to 0 and leaves the value.
  EXPECT_EQ(shr.apply(std::int8_t{-128}, std::int8_t{7}), -1);
  EXPECT_EQ(shr.apply(std::int8_t{-128}, std::int8_t{8}), -128);
  EXPECT_EQ(shr.apply(std::uint8_t{128}, std::uint8_t{7}), 1);
  EXPECT_EQ(shr.apply(std::uint8_t{128}, std::uint8_t{8}), 128);
  // -1 stays -1 for any count, negative and past 64 included (1000 mod 64 is 40).
  for (std::int64_t s : {0, 1, 63, 64, -1, 1000}) EXPECT_EQ(shr.apply(std::int64_t{-1}, s), -1);
  EXPECT_EQ(shr.apply(std::int16_t{-32768}, std::int16_t{15}), -1);
  EXPECT_EQ(shr.apply(std::uint16_t{32768}, std::uint16_t{15}), 1);
}

TEST(Bits, Rotates) {
  const bits::RotateLeft rol;
  const bits::RotateRight ror;
  // Rotates also take the count modulo the width: 9 in u8 is 1, 32 in u32 is 0, and 65 in u64 is
  // 1.
  EXPECT_EQ(rol.apply(std::uint8_t{0b10000001}, 1u), 0b00000011);
  EXPECT_EQ(rol.apply(std::uint8_t{0b10000001}, 9u), 0b00000011);
  EXPECT_EQ(rol.apply(std::uint32_t{0x12345678}, 32u), 0x12345678u);
  EXPECT_EQ(rol.apply(std::uint32_t{0x12345678}, 0u), 0x12345678u);
  EXPECT_EQ(ror.apply(std::uint8_t{0b00000001}, 1u), 0b10000000);
  // i8 1 rotated right by 1 lands in the sign bit and reads -128.
  EXPECT_EQ(ror.apply(std::int8_t{1}, 1u), -128);
  EXPECT_EQ(ror.apply(std::uint64_t{1}, 65u), 1ull << 63);
  // 4294967295 mod 16 is 15, and 0x8000 rotated left by 15 is 0x4000.
  EXPECT_EQ(rol.apply(std::int16_t{-32768}, 4294967295u), 16384);  // rotate left by 15
}

TEST(Bits, ReverseAndSwap) {
  // Bit reversal stays within the type: u8 1 becomes 128, and i32 1 becomes the sign bit.
  EXPECT_EQ(bits::ReverseBits{}.apply(std::uint8_t{1}), 128);
  EXPECT_EQ(bits::ReverseBits{}.apply(std::int32_t{1}), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(bits::ReverseBits{}.apply(std::uint16_t{0x00FF}), 0xFF00);
  EXPECT_EQ(bits::ReverseBits{}.apply(std::uint64_t{0x8000000000000003}), 0xC000000000000001u);
  EXPECT_EQ(bits::ReverseBits{}.apply(std::uint32_t{0x12345678}), 0x1E6A2C48u);
  EXPECT_EQ(bits::SwapBytes{}.apply(std::uint16_t{0x1234}), 0x3412);
  EXPECT_EQ(bits::SwapBytes{}.apply(std::uint32_t{0x12345678}), 0x78563412u);
  EXPECT_EQ(bits::SwapBytes{}.apply(std::uint64_t{0x0102030405060708}), 0x0807060504030201u);
  // A byte swap of a one-byte value changes nothing.
  EXPECT_EQ(bits::SwapBytes{}.apply(std::int8_t{-5}), -5);
  EXPECT_EQ(bits::SwapBytes{}.apply(std::uint8_t{200}), 200);
}

TEST(Bits, Logical) {
  // Not is the bitwise complement: 0 becomes -1 in i32 and 255 in u8.
  EXPECT_EQ(bits::Not{}.apply(std::int32_t{0}), -1);
  EXPECT_EQ(bits::Not{}.apply(std::uint8_t{0}), 255);
  EXPECT_EQ(bits::And{}.apply(std::uint16_t{0xF0F0}, std::uint16_t{0xFF00}), 0xF000);
  // -128 | 1 sets the low bit, giving -127.
  EXPECT_EQ(bits::Or{}.apply(std::int8_t{-128}, std::int8_t{1}), -127);
  EXPECT_EQ(bits::Xor{}.apply(std::uint64_t{~0ull}, std::uint64_t{1}), ~1ull);
}

// Bool bytes are true when non-zero, whatever else they hold: the bytes 2
// and 3 act as 1 (bit 0 alone would make 2 false).
TEST(Bits, BoolBytes) {
  const std::uint8_t bytes[] = {0, 1, 2, 3, 0x80, 0xFF};
  for (std::uint8_t a : bytes) {
    const bool ta = a != 0;
    EXPECT_EQ(bits::BoolNot{}.apply(a), !ta) << +a;
    for (std::uint8_t b : bytes) {
      const bool tb = b != 0;
      EXPECT_EQ(bits::BoolAnd{}.apply(a, b), ta && tb) << +a << " " << +b;
      EXPECT_EQ(bits::BoolOr{}.apply(a, b), ta || tb) << +a << " " << +b;
      EXPECT_EQ(bits::BoolXor{}.apply(a, b), ta != tb) << +a << " " << +b;
    }
  }
}

}  // namespace
