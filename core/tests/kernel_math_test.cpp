// Unary math, minimum, maximum and clamp element routines of the real and
// integer types, with their NaN and signed-zero rules.
#include "ops/kernel/math.hpp"
#include "ops/kernel/float_class.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

namespace math = qel::ops::kernel::math;

constexpr float NaNf = std::numeric_limits<float>::quiet_NaN();
constexpr float Inff = std::numeric_limits<float>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

std::uint32_t b32(float x) { return std::bit_cast<std::uint32_t>(x); }
std::uint64_t b64(double x) { return std::bit_cast<std::uint64_t>(x); }
float f32(std::uint32_t b) { return std::bit_cast<float>(b); }

// The distance of `got` from the exact value `want` (worked out in long
// double, an independent oracle), in units of the last place of `want`
// rounded to T.
template <typename T>
double ulps(T got, long double want) {
  const T w = static_cast<T>(want);
  if (std::isinf(w)) return got == w ? 0.0 : std::numeric_limits<double>::infinity();
  const long double step =
      static_cast<long double>(std::nextafter(std::fabs(w), std::numeric_limits<T>::infinity())) - std::fabs(w);
  return static_cast<double>(std::fabs(static_cast<long double>(got) - want) / step);
}

TEST(Math, Sign) {
  const math::Sign s;
  for (std::uint32_t nan : {0x7FC00000u, 0xFFC00000u, 0x7F800001u, 0xFFFFFFFFu})
    EXPECT_EQ(b32(s.apply(f32(nan))), 0x7FC00000u);
  EXPECT_EQ(b64(s.apply(-NaN)), 0x7FF8000000000000u);
  EXPECT_EQ(s.apply(-0.0f), -1.0f);
  EXPECT_EQ(s.apply(0.0f), 1.0f);
  EXPECT_EQ(s.apply(-Inff), -1.0f);
  EXPECT_EQ(s.apply(1e-310), 1.0);
  EXPECT_EQ(s.apply(std::int8_t{-128}), -1);
  EXPECT_EQ(s.apply(std::int64_t{0}), 0);
  EXPECT_EQ(s.apply(std::uint32_t{0}), 0u);
  EXPECT_EQ(s.apply(std::uint32_t{4000000000u}), 1u);
}

TEST(Math, Rounding) {
  const math::Round r;
  const float ins[] = {0.5f, 1.5f, 2.5f, -0.5f, -2.5f};
  const float outs[] = {1.0f, 2.0f, 3.0f, -1.0f, -3.0f};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(r.apply(ins[i]), outs[i]) << ins[i];
  EXPECT_EQ(b32(r.apply(-0.4f)), 0x80000000u);
  EXPECT_EQ(r.apply(2.5), 3.0);
  EXPECT_EQ(math::Floor{}.apply(-0.5f), -1.0f);
  EXPECT_EQ(b32(math::Ceil{}.apply(-0.5f)), 0x80000000u);
  EXPECT_EQ(b64(math::Ceil{}.apply(-0.5)), 0x8000000000000000u);
  EXPECT_TRUE(std::isnan(math::Floor{}.apply(NaN)));
  EXPECT_EQ(math::Ceil{}.apply(-Inff), -Inff);
}

TEST(Math, IntegerWrapping) {
  EXPECT_EQ(math::Abs{}.apply(std::numeric_limits<std::int32_t>::min()), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(math::Abs{}.apply(std::int8_t{-5}), 5);
  EXPECT_EQ(math::Abs{}.apply(std::int8_t{-128}), -128);
  EXPECT_EQ(math::Neg{}.apply(std::int16_t{-32768}), -32768);
  EXPECT_EQ(math::Neg{}.apply(std::int64_t{7}), -7);
  EXPECT_EQ(math::Square{}.apply(std::int32_t{65536}), 0);
  EXPECT_EQ(math::Square{}.apply(std::uint8_t{255}), 1);
  EXPECT_EQ(math::Square{}.apply(std::int8_t{16}), 0);
  EXPECT_EQ(math::Square{}.apply(std::uint16_t{65535}), 1);
}

TEST(Math, SignBitOperations) {
  EXPECT_EQ(b32(math::Abs{}.apply(f32(0xFFC01234u))), 0x7FC01234u);
  EXPECT_EQ(b32(math::Neg{}.apply(0.0f)), 0x80000000u);
  EXPECT_EQ(b32(math::Neg{}.apply(f32(0x7FC01234u))), 0xFFC01234u);
  EXPECT_EQ(b64(math::Neg{}.apply(-0.0)), 0u);
}

TEST(Math, Sqrt) {
  EXPECT_TRUE(std::isnan(math::Sqrt{}.apply(-1.0f)));
  EXPECT_EQ(b32(math::Sqrt{}.apply(-0.0f)), 0x80000000u);
  // IEEE roots are correctly rounded: the known patterns of sqrt(2), and
  // exact roots of squares.
  EXPECT_EQ(b64(math::Sqrt{}.apply(2.0)), 0x3FF6A09E667F3BCDu);
  EXPECT_EQ(b32(math::Sqrt{}.apply(2.0f)), 0x3FB504F3u);
  EXPECT_EQ(math::Sqrt{}.apply(0.25), 0.5);
  EXPECT_EQ(math::Sqrt{}.apply(9.0f), 3.0f);
  EXPECT_EQ(math::Sqrt{}.apply(Inff), Inff);
}

TEST(Math, SinglePrecisionLibrary) {
  // The f32 routine is the single-precision one, not double rounded down.
  for (float x : {0.5f, 1.0f, 3.0f, 100.0f, 1e-3f}) {
    EXPECT_EQ(b32(math::Sin{}.apply(x)), b32(sinf(x)));
    EXPECT_EQ(b32(math::Exp{}.apply(x)), b32(expf(x)));
    EXPECT_EQ(b32(math::Ln{}.apply(x)), b32(logf(x)));
    EXPECT_EQ(b32(math::Atan{}.apply(x)), b32(atanf(x)));
    // And within one unit in the last place of the exact value.
    EXPECT_LE(ulps(math::Sin{}.apply(x), sinl(x)), 1.0) << x;
    EXPECT_LE(ulps(math::Exp{}.apply(x), expl(x)), 1.0) << x;
    EXPECT_LE(ulps(math::Ln{}.apply(x), logl(x)), 1.0) << x;
    EXPECT_LE(ulps(math::Atan{}.apply(x), atanl(x)), 1.0) << x;
  }
  EXPECT_EQ(math::Exp{}.apply(0.0f), 1.0f);
  EXPECT_EQ(math::Ln{}.apply(1.0), 0.0);
  EXPECT_EQ(math::Ln{}.apply(0.0), -std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(math::Ln{}.apply(-1.0f)));
}

TEST(Math, LogWithBase) {
  // The node hands the kernel the factor 1 / ln(base); the result is the
  // logarithm in that base, checked against long double log10l and log2l.
  // The natural log, the factor and the product are each rounded once, so
  // the result is within two units in the last place.
  const math::LogBase<float> log10{static_cast<float>(1.0 / std::log(10.0))};
  for (float x : {3.0f, 7.0f, 1000.0f, 0.3f, 1e-20f}) EXPECT_LE(ulps(log10.apply(x), log10l(x)), 2.0) << x;
  EXPECT_EQ(log10.apply(1.0f), 0.0f);
  const math::LogBase<double> log2{1.0 / std::log(2.0)};
  for (double x : {8.0, 3.0, 1e-300, 0.75, 1e300}) EXPECT_LE(ulps(log2.apply(x), log2l(x)), 2.0) << x;
  EXPECT_LE(ulps(log2.apply(8.0), 3.0L), 2.0);
}

TEST(Math, MaximumMinimum) {
  const math::Maximum mx;
  const math::Minimum mn;
  EXPECT_EQ(b32(mx.apply(1.0f, NaNf)), 0x7FC00000u);
  EXPECT_EQ(b32(mx.apply(f32(0xFFC00001u), 1.0f)), 0x7FC00000u);
  EXPECT_EQ(b32(mn.apply(f32(0xFFC00001u), 1.0f)), 0x7FC00000u);
  EXPECT_EQ(b64(mn.apply(NaN, NaN)), 0x7FF8000000000000u);
  EXPECT_EQ(b32(mx.apply(-0.0f, 0.0f)), 0u);
  EXPECT_EQ(b32(mx.apply(0.0f, -0.0f)), 0u);
  EXPECT_EQ(b32(mn.apply(0.0f, -0.0f)), 0x80000000u);
  EXPECT_EQ(b32(mn.apply(-0.0f, 0.0f)), 0x80000000u);
  EXPECT_EQ(mx.apply(-Inff, 3.0f), 3.0f);
  EXPECT_EQ(mn.apply(2.5, -1.0), -1.0);
  EXPECT_EQ(mx.apply(std::uint32_t{4000000000u}, std::uint32_t{1}), 4000000000u);
  EXPECT_EQ(mx.apply(std::int32_t{-1}, std::int32_t{1}), 1);
  EXPECT_EQ(mn.apply(std::int8_t{-1}, std::int8_t{1}), -1);
  EXPECT_TRUE(mx.apply(false, true));
  EXPECT_FALSE(mn.apply(false, true));
}

TEST(Math, Clamp) {
  const math::Clamp<float> unit{0.0f, 1.0f};
  EXPECT_EQ(b32(unit.apply(f32(0xFFC01234u))), 0xFFC01234u);
  EXPECT_EQ(b32(unit.apply(-0.0f)), 0x80000000u);
  EXPECT_EQ(unit.apply(-3.0f), 0.0f);
  EXPECT_EQ(unit.apply(3.0f), 1.0f);
  EXPECT_EQ(unit.apply(0.5f), 0.5f);
  EXPECT_EQ((math::ClampHi<float>{NaNf}.apply(5.0f)), 5.0f);
  EXPECT_EQ((math::ClampLo<double>{NaN}.apply(-5.0)), -5.0);
  EXPECT_EQ((math::ClampLo<double>{0.0}.apply(-5.0)), 0.0);
  EXPECT_EQ((math::ClampHi<std::uint8_t>{7}.apply(200)), 7);
  const math::Clamp<std::int32_t> c{-2, 2};
  EXPECT_EQ(c.apply(-3), -2);
  EXPECT_EQ(c.apply(3), 2);
  EXPECT_EQ(c.apply(1), 1);
  EXPECT_TRUE((math::ClampLo<bool>{true}.apply(false)));
  EXPECT_FALSE((math::ClampHi<bool>{false}.apply(true)));
}

TEST(Math, RoundingQuietsSignallingNaNs) {
  // The C library returns a signalling NaN unchanged; the rule quiets it and
  // keeps sign and payload.
  for (std::uint32_t s : {0x7F800001u, 0xFF800005u, 0x7FC01234u}) {
    const std::uint32_t q = s | 0x00400000u;
    EXPECT_EQ(b32(math::Floor{}.apply(f32(s))), q);
    EXPECT_EQ(b32(math::Ceil{}.apply(f32(s))), q);
    EXPECT_EQ(b32(math::Round{}.apply(f32(s))), q);
  }
  EXPECT_EQ(b64(math::Round{}.apply(std::bit_cast<double>(0xFFF0000000000003ull))), 0xFFF8000000000003ull);
  EXPECT_EQ(math::Round{}.apply(0x1.fffffep-2f), 0.0f);  // never floor(x + 0.5)
  EXPECT_EQ(b64(math::Round{}.apply(-0.49999999999999994)), 0x8000000000000000u);
}

TEST(Math, HalfNegationFlipsThePatternOnly) {
  using qel::util::half::F16;
  for (std::uint16_t h : {0x0000, 0x8000, 0x7C01, 0xFE00, 0x3C00, 0x0001}) {
    EXPECT_EQ(math::Neg{}.apply(F16{h}).bits, h ^ 0x8000);
  }
  // The root of a negative half is the processor's NaN narrowed: 0xFE00.
  EXPECT_EQ(math::Sqrt{}.apply(F16{0xBC00}).bits, 0xFE00);
  EXPECT_EQ(math::Sqrt{}.apply(F16{0x7C01}).bits, 0x7E01);
}

TEST(FloatClass, EveryPatternHasExactlyOneClass) {
  namespace fc = qel::ops::kernel::float_class;
  using qel::util::half::F16;
  for (std::uint32_t b = 0; b < 0x10000; ++b) {
    const F16 h{static_cast<std::uint16_t>(b)};
    const bool nan = fc::IsNan{}.apply(h), fin = fc::IsFinite{}.apply(h), inf = fc::IsInfinite{}.apply(h);
    EXPECT_EQ(nan + fin + inf, 1) << b;
    const std::uint32_t a = b & 0x7FFF;
    EXPECT_EQ(nan, a > 0x7C00) << b;
    EXPECT_EQ(inf, a == 0x7C00) << b;
  }
  for (std::uint32_t b : {0x7F800001u, 0xFFFFFFFFu, 0x7FC00000u}) EXPECT_TRUE(fc::IsNan{}.apply(f32(b)));
  EXPECT_TRUE(fc::IsInfinite{}.apply(-Inff));
  EXPECT_TRUE(fc::IsFinite{}.apply(f32(0x80000001u)));
  EXPECT_TRUE(fc::IsFinite{}.apply(-0.0));
  EXPECT_TRUE(fc::IsNan{}.apply(std::bit_cast<double>(0xFFF0000000000001ull)));
  EXPECT_FALSE(fc::IsFinite{}.apply(std::bit_cast<double>(0x7FF0000000000000ull)));
}

}  // namespace
