// Arithmetic element routines: wrapping integers, integer floor_divide and its
// stops, integer and float powers, complex formulas.
#include "ops/kernel/arith.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "error.hpp"
#include "ops/kernel/lane.hpp"
#include "ops/kernel/math.hpp"

namespace {

namespace arith = qel::ops::kernel::arith;
namespace lane = qel::ops::kernel::lane;
using qel::util::complex::Complex;

constexpr float NaNf = std::numeric_limits<float>::quiet_NaN();
constexpr float Inff = std::numeric_limits<float>::infinity();

// Integer results wrap modulo the width: 200 * 2 = 400 gives 144 in u8, 65535 * 65535 gives 1 in
// u16, and 2^62 * 4 gives 0 in i64.
TEST(Arith, IntegersWrap) {
  EXPECT_EQ(arith::Add{}.apply(std::int32_t{2147483647}, std::int32_t{1}), -2147483647 - 1);
  EXPECT_EQ(arith::Mul{}.apply(std::uint8_t{200}, std::uint8_t{2}), 144);
  EXPECT_EQ(arith::Mul{}.apply(std::uint16_t{65535}, std::uint16_t{65535}), 1);
  EXPECT_EQ(arith::Mul{}.apply(std::int64_t{1} << 62, std::int64_t{4}), 0);
  EXPECT_EQ(arith::Sub{}.apply(std::uint32_t{0}, std::uint32_t{1}), 4294967295u);
  EXPECT_EQ(arith::Sub{}.apply(std::int8_t{-128}, std::int8_t{1}), 127);
}

// Despite its name, the integer FloorDiv rounds toward zero: -7 / 2 gives -3, not -4, and -128 / 1
// keeps -128.
TEST(Arith, FloorDivideTruncates) {
  const arith::FloorDiv d;
  EXPECT_EQ(d.apply(std::int32_t{-7}, std::int32_t{2}), -3);
  EXPECT_EQ(d.apply(std::int32_t{7}, std::int32_t{-2}), -3);
  EXPECT_EQ(d.apply(std::int32_t{-8}, std::int32_t{2}), -4);
  EXPECT_EQ(d.apply(std::uint8_t{255}, std::uint8_t{2}), 127);
  EXPECT_EQ(d.apply(std::int8_t{-128}, std::int8_t{1}), -128);
}

// The message of the stop a call makes. The stops are data panics, which
// leave a read context fit for use; any other panic says so.
std::string stop_message(auto&& f) {
  // DataPanic is caught ahead of the general Panic, so the plain message comes only from a data
  // panic; a call that returns yields "no stop".
  try {
    f();
  } catch (const qel::error::DataPanic& p) {
    return p.message();
  } catch (const qel::error::Panic& p) {
    return "not a data panic: " + p.message();
  }
  return "no stop";
}

template <typename T>
std::string floor_divide_all(std::vector<T> a, std::vector<T> b) {
  std::vector<T> out(a.size());
  return stop_message([&] {
    lane::map2(arith::FloorDiv{}, std::span<const T>(a), std::span<const T>(b), std::span<T>(out));
  });
}

TEST(Arith, FloorDivideStops) {
  // The minimum i32 divided by -1 has no i32 result, which is the overflow stop.
  EXPECT_EQ(floor_divide_all<std::int32_t>({-2147483647 - 1}, {-1}), "attempt to divide with overflow");
  EXPECT_EQ(floor_divide_all<std::int32_t>({5}, {0}), "attempt to divide by zero");
  EXPECT_EQ(floor_divide_all<std::uint32_t>({7}, {0}), "attempt to divide by zero");
  EXPECT_EQ(floor_divide_all<std::int64_t>({std::numeric_limits<std::int64_t>::min()}, {-1}),
            "attempt to divide with overflow");
  // -128 / 2 and 4 / 2 both fit, so the whole call finishes.
  EXPECT_EQ(floor_divide_all<std::int8_t>({-128, 4}, {2, 2}), "no stop");
  // The integer form of Div is floor_divide, stops included.
  std::vector<std::int16_t> a{1, 2}, b{1, 0}, out(2);
  EXPECT_EQ(stop_message([&] {
              lane::map2(arith::Div{}, std::span<const std::int16_t>(a), std::span<const std::int16_t>(b),
                         std::span<std::int16_t>(out));
            }),
            "attempt to divide by zero");
}

// The first offending element in index order decides the message, in a lane
// (a 32-element i32 lane here) as in the tail, and a zero anywhere stops it.
TEST(Arith, FloorDivideFirstOffenderWins) {
  // 8 items fill no 32-element lane and all go to the tail, 32 fill one lane exactly, and 40 fill
  // one lane plus an 8-item tail. Every dividend is the minimum i32, so a divisor of -1 overflows
  // while 3 never stops.
  for (std::size_t count : {std::size_t{8}, std::size_t{32}, std::size_t{40}}) {
    std::vector<std::int32_t> a(count, std::numeric_limits<std::int32_t>::min());
    std::vector<std::int32_t> b(count, 3);
    b[3] = 0;
    b[5] = -1;
    EXPECT_EQ(floor_divide_all(a, b), "attempt to divide by zero") << count;
    b[3] = 3;
    EXPECT_EQ(floor_divide_all(a, b), "attempt to divide with overflow") << count;
    b[5] = 3;
    b[count - 1] = 0;  // the last lane element, or the tail
    EXPECT_EQ(floor_divide_all(a, b), "attempt to divide by zero") << count;
  }
}

// Integer Pow wraps like repeated products: 2^8 is 0 in u8, (-2)^7 = -128 just fits in i8, 2^32 is
// 0 in u32, and 0^0 is 1. 3^40 is compared with the same wrapped u32 product read as i32.
TEST(Arith, IntegerPower) {
  const arith::Pow p;
  EXPECT_EQ(p.apply(std::uint8_t{3}, std::uint8_t{5}), 243);
  EXPECT_EQ(p.apply(std::uint8_t{2}, std::uint8_t{8}), 0);
  EXPECT_EQ(p.apply(std::int8_t{-2}, std::uint8_t{7}), -128);
  std::uint32_t want = 1;
  for (int i = 0; i < 40; ++i) want *= 3;
  EXPECT_EQ(p.apply(std::int32_t{3}, std::uint32_t{40}), static_cast<std::int32_t>(want));
  EXPECT_GT(p.apply(std::int32_t{3}, std::uint32_t{40}), 0);
  EXPECT_EQ(p.apply(std::uint32_t{0}, std::uint32_t{0}), 1u);
  EXPECT_EQ(p.apply(std::uint32_t{2}, std::uint32_t{32}), 0u);
  EXPECT_EQ(p.apply(std::uint32_t{3}, std::uint32_t{1}), 3u);
  // -1 raised to the largest u32, which is odd, stays -1.
  EXPECT_EQ(p.apply(std::int64_t{-1}, std::uint32_t{4294967295u}), -1);
  std::uint64_t want64 = 1;
  for (int i = 0; i < 41; ++i) want64 *= 3;
  EXPECT_EQ(p.apply(std::uint64_t{3}, std::uint32_t{41}), want64);
}

TEST(Arith, FloatPowerWithIntegerExponent) {
  const arith::Pow p;
  EXPECT_EQ(p.apply(2.0f, std::int32_t{10}), 1024.0f);
  EXPECT_EQ(p.apply(NaNf, std::int32_t{0}), 1.0f);
  // A zero base with a negative exponent gives an infinity carrying the zero's sign, and NaN to
  // the power 0 is 1.
  EXPECT_EQ(p.apply(0.0f, std::int32_t{-1}), Inff);
  EXPECT_EQ(p.apply(-0.0f, std::int32_t{-1}), -Inff);
  EXPECT_EQ(p.apply(2.0, std::int32_t{-2}), 0.25);
  // A negative exponent gives the reciprocal of the positive power, so 10^-1 equals 1 / 10 as
  // float division rounds it.
  EXPECT_EQ(p.apply(10.0f, std::int32_t{-1}), 1.0f / 10.0f);
  // The minimum i32 exponent leaves 1 at 1 and takes 2 down to 0.
  EXPECT_EQ(p.apply(1.0f, std::numeric_limits<std::int32_t>::min()), 1.0f);
  EXPECT_EQ(p.apply(2.0, std::numeric_limits<std::int32_t>::min()), 0.0);
  // Rounded after every product, not like pow(): 1.1^3 = (1.1 * 1.1) * 1.1.
  EXPECT_EQ(p.apply(1.1, std::int32_t{3}), (1.1 * 1.1) * 1.1);
}

// With a float exponent, NaN^0 is still 1, a negative base with a fractional exponent gives NaN,
// and other cases agree with std::pow.
TEST(Arith, FloatPowerWithFloatExponent) {
  const arith::Pow p;
  EXPECT_EQ(p.apply(NaNf, 0.0f), 1.0f);
  EXPECT_TRUE(std::isnan(p.apply(-2.0, 0.5)));
  EXPECT_EQ(p.apply(2.0f, 0.5f), std::pow(2.0f, 0.5f));
  EXPECT_EQ(p.apply(2.0, -1.0), 0.5);
}

// With two NaN operands the first one decides the result: n1's bits come out of Add, n2's come out
// of Mul. In Sub n2 is the only NaN, and its expected output differs from its input bits, so the
// result is not a plain copy.
TEST(Arith, FloatNaNOperandOrderIsFixed) {
  const float n1 = std::bit_cast<float>(0x7FC00001u);
  const float n2 = std::bit_cast<float>(0xFF800002u);  // signalling
  EXPECT_EQ(std::bit_cast<std::uint32_t>(arith::Add{}.apply(n1, n2)), 0x7FC00001u);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(arith::Mul{}.apply(n2, n1)), 0xFFC00002u);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(arith::Sub{}.apply(1.0f, n2)), 0xFFC00002u);
}

TEST(Arith, ComplexDivide) {
  // Dividing by complex zero gives NaN in both parts.
  const auto z = arith::Div{}.apply(Complex<float>{1, 0}, Complex<float>{0, 0});
  EXPECT_TRUE(std::isnan(z.re));
  EXPECT_TRUE(std::isnan(z.im));
  const auto q = arith::Div{}.apply(Complex<double>{1, 2}, Complex<double>{3, 4});
  // The plain formula: denominator 3*3 + 4*4 = 25, real (1*3 + 2*4)/25 = 0.44, imaginary (2*3 -
  // 1*4)/25 = 0.08, compared bit for bit.
  EXPECT_EQ(q.re, (1.0 * 3 + 2.0 * 4) / 25.0);
  EXPECT_EQ(q.im, (2.0 * 3 - 1.0 * 4) / 25.0);
  EXPECT_DOUBLE_EQ(q.re, 0.44);
  EXPECT_DOUBLE_EQ(q.im, 0.08);
  // The divisor's squared magnitude overflows to infinity, so both parts come out 0.
  const auto o = arith::Div{}.apply(Complex<double>{1, 1}, Complex<double>{1.0e200, 0});
  EXPECT_EQ(o.re, 0.0);
  EXPECT_EQ(o.im, 0.0);
}

TEST(Arith, ComplexMultiplyAndAdd) {
  // (1 + 2i)(3 + 4i) = (3 - 8) + (4 + 6)i = -5 + 10i.
  const auto m = arith::Mul{}.apply(Complex<float>{1, 2}, Complex<float>{3, 4});
  EXPECT_EQ(m.re, -5.0f);
  EXPECT_EQ(m.im, 10.0f);
  // No fused multiply-add: the products round first.
  const double a = 1.0 + 0x1p-30, b = 1.0 - 0x1p-30;
  const auto p = arith::Mul{}.apply(Complex<double>{a, 1.0}, Complex<double>{b, -1.0});
  // The expected real part is a*b rounded to double first, then minus 1 * -1, that is plus 1.
  const double prod = a * b;
  EXPECT_EQ(p.re, prod + 1.0);
  const auto s = arith::Sub{}.apply(Complex<double>{1, 2}, Complex<double>{0.5, 4});
  EXPECT_EQ(s.re, 0.5);
  EXPECT_EQ(s.im, -2.0);
}

TEST(Arith, ComplexUnary) {
  namespace math = qel::ops::kernel::math;
  // NaN in either part spreads to both parts of the square; (3 + 4i)^2 = (9 - 16) + 2*3*4i = -7 +
  // 24i.
  const auto sq = math::Square{}.apply(Complex<float>{0, NaNf});
  EXPECT_TRUE(std::isnan(sq.re));
  EXPECT_TRUE(std::isnan(sq.im));
  const auto sq2 = math::Square{}.apply(Complex<double>{3, 4});
  EXPECT_EQ(sq2.re, -7.0);
  EXPECT_EQ(sq2.im, 24.0);
  // Neg flips each sign bit: +0 becomes -0 and -0 becomes +0.
  const auto n = math::Neg{}.apply(Complex<double>{0.0, -0.0});
  EXPECT_EQ(std::bit_cast<std::uint64_t>(n.re), 0x8000000000000000u);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(n.im), 0u);
  // Abs is the magnitude: parts 3 and 4 give 5, an infinite part gives infinity even beside NaN,
  // and two 1e300 parts match std::hypot, whose result is finite although each square overflows.
  EXPECT_EQ(math::Abs{}.apply(Complex<float>{3, 4}), 5.0f);
  EXPECT_EQ(math::Abs{}.apply(Complex<float>{Inff, NaNf}), Inff);
  EXPECT_EQ(math::Abs{}.apply(Complex<double>{1e300, 1e300}), std::hypot(1e300, 1e300));
  EXPECT_EQ(arith::Real<double>{}.apply(Complex<double>{1.5, -2}), 1.5);
  EXPECT_EQ(arith::Imag<float>{}.apply(Complex<float>{1.5, -2}), -2.0f);
}

}  // namespace
