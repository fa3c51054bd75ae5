// Element conversions between the non-half types: integer wrap and extension,
// one-rounding integer to float, saturating float to integer with NaN -> 0,
// complex and bool rules.
#include "ops/kernel/convert.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

using qel::ops::kernel::convert::convert;
using qel::util::complex::Complex;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();
constexpr float NaNf = std::numeric_limits<float>::quiet_NaN();
constexpr float Inff = std::numeric_limits<float>::infinity();

// The low bits of the two's-complement value are kept: signed sources are sign-extended and wider
// ones truncated. So 2^32 + 5 keeps 5, and uint8 200 read as int8 is 200 - 256 = -56.
TEST(Convert, IntegerToInteger) {
  EXPECT_EQ(convert<std::uint32_t>(std::int32_t{-1}), 4294967295u);
  EXPECT_EQ(convert<std::int32_t>(std::uint32_t{4294967295u}), -1);
  EXPECT_EQ(convert<std::uint32_t>(std::int64_t{-1}), 4294967295u);
  EXPECT_EQ(convert<std::int32_t>(std::uint64_t{(1ull << 32) + 5}), 5);
  EXPECT_EQ(convert<std::int32_t>(std::int8_t{-1}), -1);
  EXPECT_EQ(convert<std::uint32_t>(std::int8_t{-1}), 4294967295u);
  // (1u << 31) * 2 wraps to 0 in unsigned arithmetic. The expression is therefore 2^32 - 32768 =
  // 4294934528, the sign-extended pattern of -32768.
  EXPECT_EQ(convert<std::uint32_t>(std::int16_t{-32768}), (1u << 31) * 2 - (1u << 15));
  EXPECT_EQ(convert<std::int32_t>(std::uint16_t{65535}), 65535);
  EXPECT_EQ(convert<std::int8_t>(std::uint8_t{200}), -56);
  EXPECT_EQ(convert<std::uint64_t>(std::int16_t{-1}), 18446744073709551615u);
}

TEST(Convert, BoolToNumber) {
  EXPECT_EQ(convert<std::int64_t>(true), 1);
  EXPECT_EQ(convert<std::uint8_t>(false), 0);
  // Bits are compared, so false must give +0, not -0, and the complex result's imaginary part must
  // be +0 too.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(convert<float>(true)), std::bit_cast<std::uint32_t>(1.0f));
  EXPECT_EQ(std::bit_cast<std::uint32_t>(convert<float>(false)), 0u);
  const auto c = convert<Complex<double>>(true);
  EXPECT_EQ(c.re, 1.0);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(c.im), 0u);
}

TEST(Convert, IntegerToFloatRoundsOnce) {
  // f32 spacing at 2^60 is 2^37, and 2^36 + 1 is just over half of it, so one rounding gives 2^60
  // + 2^37. Going through f64 would first give exactly 2^60 + 2^36, a tie that rounds to even,
  // 2^60.
  const std::uint64_t u = (1ull << 60) + (1ull << 36) + 1;
  EXPECT_EQ(convert<float>(u), 0x1p60f + 0x1p37f);  // through f64 would give 2^60
  EXPECT_EQ(convert<float>(-static_cast<std::int64_t>(u)), -(0x1p60f + 0x1p37f));
  EXPECT_EQ(convert<float>(std::uint32_t{4294967295u}), 4294967296.0f);
  // Above 2^24 f32 steps by 2. 2^24 + 1 ties down to 2^24, and 2^24 + 3 ties up to 2^24 + 4; both
  // go to the even significand.
  EXPECT_EQ(convert<float>(std::int32_t{(1 << 24) + 1}), 16777216.0f);
  EXPECT_EQ(convert<float>(std::int32_t{(1 << 24) + 3}), 16777220.0f);
  EXPECT_EQ(convert<double>(std::uint32_t{4294967295u}), 4294967295.0);
  const auto c = convert<Complex<float>>(u);
  EXPECT_EQ(c.re, 0x1p60f + 0x1p37f);
}

TEST(Convert, FloatToFloat) {
  // Narrowing overflows to infinity and underflows to zero, each keeping its sign.
  EXPECT_EQ(convert<float>(1e300), Inff);
  EXPECT_EQ(convert<float>(-1e300), -Inff);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(convert<float>(-1e-300)), 0x80000000u);
  EXPECT_TRUE(std::isnan(convert<float>(NaN)));
  EXPECT_EQ(convert<double>(0.1f), static_cast<double>(0.1f));
  EXPECT_EQ(std::bit_cast<std::uint64_t>(convert<double>(-0.0f)), 0x8000000000000000u);
}

// Float to integer: truncate, saturate, NaN -> 0; each row for f64 and f32
// sources where the value is representable in both.
TEST(Convert, FloatToI32) {
  struct Row { double in; std::int32_t out; };
  // Rows truncate toward zero (-2.9 to -2, -0.9 to 0), clamp out-of-range and infinite values to
  // the int32 limits, and send NaN to 0.
  const Row rows[] = {{2147483647.9, 2147483647}, {3.0e9, 2147483647}, {-3.0e9, -2147483647 - 1}, {-2.9, -2},
                      {NaN, 0}, {Inf, 2147483647}, {-Inf, -2147483647 - 1}, {-0.9, 0}};
  for (const Row& r : rows) EXPECT_EQ(convert<std::int32_t>(r.in), r.out) << r.in;
  // 2^31 - 128 is the largest f32 below 2^31 and converts exactly. 2^31 itself is one past the
  // int32 maximum and saturates.
  EXPECT_EQ(convert<std::int32_t>(0x1p31f - 128), 2147483520);
  EXPECT_EQ(convert<std::int32_t>(0x1p31f), 2147483647);
  EXPECT_EQ(convert<std::int32_t>(-(0x1p31f + 256)), -2147483647 - 1);
  EXPECT_EQ(convert<std::int32_t>(NaNf), 0);
  EXPECT_EQ(convert<std::int32_t>(-1.5f), -1);
}

TEST(Convert, FloatToU32) {
  // Any negative input gives 0, even -0.5, which truncates to zero. 4294967040 = 2^32 - 256 is the
  // largest f32 below 2^32.
  EXPECT_EQ(convert<std::uint32_t>(-1.0), 0u);
  EXPECT_EQ(convert<std::uint32_t>(4294967295.5), 4294967295u);
  EXPECT_EQ(convert<std::uint32_t>(1.0e10), 4294967295u);
  EXPECT_EQ(convert<std::uint32_t>(NaN), 0u);
  EXPECT_EQ(convert<std::uint32_t>(-Inf), 0u);
  EXPECT_EQ(convert<std::uint32_t>(0x1p32f - 256), 4294967040u);
  EXPECT_EQ(convert<std::uint32_t>(0x1p32f), 4294967295u);
  EXPECT_EQ(convert<std::uint32_t>(-0.5f), 0u);
  EXPECT_EQ(convert<std::uint32_t>(-1.5f), 0u);
}

TEST(Convert, FloatToNarrowAndWideIntegers) {
  EXPECT_EQ(convert<std::uint8_t>(255.9f), 255);
  EXPECT_EQ(convert<std::uint8_t>(256.0f), 255);
  EXPECT_EQ(convert<std::uint8_t>(-1.0f), 0);
  EXPECT_EQ(convert<std::int8_t>(127.5), 127);
  EXPECT_EQ(convert<std::int8_t>(-128.9), -128);
  EXPECT_EQ(convert<std::int8_t>(-129.0), -128);
  EXPECT_EQ(convert<std::int16_t>(NaNf), 0);
  // 2^63 - 1024 is the largest double below 2^63 and stays exact; 2^63 and beyond saturate.
  EXPECT_EQ(convert<std::int64_t>(9223372036854774784.0), 9223372036854774784);
  EXPECT_EQ(convert<std::int64_t>(0x1p63), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(convert<std::int64_t>(-0x1p63), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(convert<std::int64_t>(-Inf), std::numeric_limits<std::int64_t>::min());
  // 2^64 - 2^40 is the largest f32 below 2^64 and converts exactly.
  EXPECT_EQ(convert<std::uint64_t>(18446742974197923840.0f), 18446742974197923840u);
  EXPECT_EQ(convert<std::uint64_t>(0x1p64f), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(convert<std::uint64_t>(Inff), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(convert<std::uint64_t>(NaN), 0u);
}

TEST(Convert, ToComplex) {
  const auto a = convert<Complex<float>>(0.1);
  EXPECT_EQ(a.re, 0.1f);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(a.im), 0u);
  const auto b = convert<Complex<float>>(-1.0);
  EXPECT_EQ(b.re, -1.0f);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(b.im), 0u);
  // Each part narrows on its own: the real part overflows to infinity while the imaginary part
  // underflows to -0.
  const auto c = convert<Complex<float>>(Complex<double>{1.0e300, -1.0e-300});
  EXPECT_EQ(c.re, Inff);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(c.im), 0x80000000u);
  const auto d = convert<Complex<double>>(Complex<float>{0.1f, -2.0f});
  EXPECT_EQ(d.re, static_cast<double>(0.1f));
  EXPECT_EQ(d.im, -2.0);
  const auto e = convert<Complex<double>>(NaNf);
  EXPECT_TRUE(std::isnan(e.re));
  EXPECT_EQ(std::bit_cast<std::uint64_t>(e.im), 0u);
}

TEST(Convert, ToBool) {
  // Only zero of either sign is false. NaN and the smallest subnormal are true, and a complex
  // value is true when either part is non-zero, a NaN part included.
  EXPECT_FALSE(convert<bool>(-0.0));
  EXPECT_FALSE(convert<bool>(0.0f));
  EXPECT_TRUE(convert<bool>(NaN));
  EXPECT_TRUE(convert<bool>(std::numeric_limits<float>::denorm_min()));
  EXPECT_TRUE(convert<bool>(Complex<float>{0.0f, NaNf}));
  EXPECT_FALSE(convert<bool>(Complex<double>{-0.0, 0.0}));
  EXPECT_TRUE(convert<bool>(Complex<double>{0.0, -1.0}));
  EXPECT_TRUE(convert<bool>(std::int64_t{-1}));
  EXPECT_FALSE(convert<bool>(std::uint16_t{0}));
  EXPECT_TRUE(convert<bool>(std::uint8_t{2}));
}

}  // namespace
