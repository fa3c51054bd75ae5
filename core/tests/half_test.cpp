// Half precision: exact widening of every pattern, narrowing of every binary32
// pattern against the processor's own converter (or the compiler's software
// one), and the worked rows of the f16 element routines.
#include "util/half.hpp"

#include <gtest/gtest.h>
#include <immintrin.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "ops/kernel/arith.hpp"
#include "ops/kernel/convert.hpp"
#include "ops/kernel/lane.hpp"
#include "ops/kernel/math.hpp"

namespace {

using qel::util::half::F16;
namespace half = qel::util::half;
namespace kernel = qel::ops::kernel;

// Bit casts let the tests compare exact patterns, so NaN payloads and the sign of zero count.
std::uint32_t f32_bits(float x) { return std::bit_cast<std::uint32_t>(x); }
float f32(std::uint32_t b) { return std::bit_cast<float>(b); }
double f64(std::uint64_t b) { return std::bit_cast<double>(b); }
F16 h(std::uint16_t b) { return F16{b}; }

// The value of a pattern from its fields, by plain double arithmetic.
std::uint32_t widen_reference(std::uint16_t b) {
  const bool neg = (b & 0x8000) != 0;
  const int e = (b >> 10) & 0x1F;
  const int f = b & 0x3FF;
  // Exponent 31 means infinity or NaN. NaNs are expected quiet, with the 10 fraction bits moved to
  // the top of the f32 fraction. Example: 0x7C01 has f = 1, which gives 0x7FC00000 | 0x2000.
  if (e == 31) {
    if (f == 0) return neg ? 0xFF800000u : 0x7F800000u;
    return (neg ? 0x80000000u : 0u) | 0x7FC00000u | (static_cast<std::uint32_t>(f) << 13);
  }
  // Subnormals are f·2^-24, and normals are (1024+f)·2^(e-25). Example: 0x0400 has e = 1 and f =
  // 0, giving 1024·2^-24 = 2^-14.
  const double mag = e == 0 ? std::ldexp(f, -24) : std::ldexp(1024 + f, e - 25);
  return f32_bits(static_cast<float>(neg ? -mag : mag));
}

TEST(Half, WidensEveryPatternExactly) {
  // Covers all 65,536 patterns.
  for (std::uint32_t b = 0; b < 0x10000; ++b) {
    const auto p = static_cast<std::uint16_t>(b);
    ASSERT_EQ(f32_bits(half::widen(h(p))), widen_reference(p)) << std::hex << b;
  }
}

__attribute__((target("f16c"))) void widen_hw(const std::uint16_t* in, float* out) {
  // Converts eight patterns at once with the F16C instruction.
  _mm256_storeu_ps(out, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in))));
}

TEST(Half, WidensLikeTheProcessor) {
  // The hardware comparison is skipped on processors without F16C.
  if (!__builtin_cpu_supports("f16c")) GTEST_SKIP() << "no F16C";
  std::uint16_t in[8];
  float out[8];
  for (std::uint32_t b = 0; b < 0x10000; b += 8) {
    for (int k = 0; k < 8; ++k) in[k] = static_cast<std::uint16_t>(b + k);
    widen_hw(in, out);
    for (int k = 0; k < 8; ++k) ASSERT_EQ(f32_bits(half::widen(h(in[k]))), f32_bits(out[k])) << std::hex << in[k];
  }
}

TEST(Half, WideningRows) {
  struct Row { std::uint16_t in; std::uint32_t out; };
  const Row rows[] = {
      {0x0001, f32_bits(0x1p-24f)}, {0x03FF, f32_bits(1023 * 0x1p-24f)}, {0x0400, f32_bits(0x1p-14f)},
      {0x7BFF, f32_bits(65504.0f)}, {0x8000, 0x80000000u}, {0x7C01, 0x7FC02000u}, {0xFE00, 0xFFC00000u},
  };
  for (const Row& r : rows) EXPECT_EQ(f32_bits(half::widen(h(r.in))), r.out) << std::hex << r.in;
}

// ---- narrowing from binary32, every pattern ----------------------------------

__attribute__((target("f16c"))) void narrow_hw(const float* in, std::uint16_t* out) {
  // Round to nearest, ties to even, with exceptions suppressed: the rounding the library's
  // narrowing is compared against.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                   _mm256_cvtps_ph(_mm256_loadu_ps(in), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
}

std::uint16_t narrow_soft(float x) {
  // The compiler's own float to _Float16 conversion, used as the reference when the processor
  // lacks F16C.
  const _Float16 r = static_cast<_Float16>(x);
  std::uint16_t b;
  std::memcpy(&b, &r, 2);
  return b;
}

// Shards so that a parallel test run spreads the sweep over its workers.
constexpr std::uint32_t SHARDS = 16;
class HalfNarrowSweep : public testing::TestWithParam<std::uint32_t> {};

TEST_P(HalfNarrowSweep, MatchesIndependentConverter) {
  const bool hw = __builtin_cpu_supports("f16c");
  // Each of the 16 shards covers 2^32/16 = 268,435,456 consecutive binary32 patterns. 64-bit
  // arithmetic keeps the last shard's end from wrapping to 0.
  const std::uint64_t begin = (std::uint64_t{1} << 32) / SHARDS * GetParam();
  const std::uint64_t end = begin + (std::uint64_t{1} << 32) / SHARDS;
  constexpr std::size_t CHUNK = 4096;
  std::vector<float> in(CHUNK);
  std::vector<F16> mine(CHUNK);
  std::uint16_t theirs[8];
  // Without F16C the software converter is slow: take every 61st pattern.
  const std::uint64_t step = hw ? 1 : 61;
  for (std::uint64_t base = begin; base < end; base += CHUNK * step) {
    // With step 61, each chunk still holds 4096 patterns, spread over 4096·61 consecutive ones.
    for (std::size_t k = 0; k < CHUNK; ++k) in[k] = f32(static_cast<std::uint32_t>(base + k * step));
    // The library converts the whole chunk through its lane map, and the chunk is then checked
    // eight values at a time.
    kernel::lane::map1(kernel::convert::Convert<F16>{}, std::span<const float>(in), std::span<F16>(mine));
    for (std::size_t k = 0; k < CHUNK; k += 8) {
      if (hw) {
        narrow_hw(&in[k], theirs);
      } else {
        for (int j = 0; j < 8; ++j) theirs[j] = narrow_soft(in[k + j]);
      }
      for (int j = 0; j < 8; ++j) {
        // The comparison is on bits, so a different NaN payload or a different sign of zero is a
        // failure.
        if (mine[k + j].bits != theirs[j]) {
          FAIL() << std::hex << "f32 0x" << f32_bits(in[k + j]) << " gave 0x" << mine[k + j].bits << ", expected 0x"
                 << theirs[j];
        }
      }
    }
  }
}

// One test instance runs per shard, numbered 0 to 15.
INSTANTIATE_TEST_SUITE_P(AllF32, HalfNarrowSweep, testing::Range<std::uint32_t>(0, SHARDS));

TEST(Half, NarrowingRows) {
  struct Row { std::uint32_t in; std::uint16_t out; };
  // 65520 lies midway between 65504 (0x7BFF) and the next step, and ties to even give infinity, so
  // just below it rounds down. 2^-25 is half the smallest subnormal and ties to zero. 1.5 and 2.5
  // times 2^-24 both go to 2 by ties to even. NaN rows keep the top ten payload bits and set the
  // quiet bit.
  const Row rows[] = {
      {0x477FEFFF, 0x7BFF},                       // 65519.996
      {f32_bits(65520.0f), 0x7C00},
      {f32_bits(0x1p-25f), 0x0000},
      {f32_bits(0x1p-25f) + 1, 0x0001},           // the next value above 2^-25
      {f32_bits(1.5f * 0x1p-24f), 0x0002},
      {f32_bits(2.5f * 0x1p-24f), 0x0002},
      {f32_bits(1.0f + 0x1p-11f), 0x3C00},
      {f32_bits(1.0f + 3 * 0x1p-11f), 0x3C02},
      {0x7FC00001, 0x7E00},
      {0xFF800001, 0xFE00},
      {0x7F802000, 0x7E01},
      {f32_bits(-0.0f), 0x8000},
      {f32_bits(-1e-30f), 0x8000},
  };
  for (const Row& r : rows) EXPECT_EQ(half::narrow(f32(r.in)).bits, r.out) << std::hex << r.in;
}

TEST(Half, NarrowingFromDoubleRoundsTwice) {
  struct Row { double in; std::uint16_t out; };
  // narrow_f64 rounds to f32 first. 1 + 2^-11 + 2^-40 becomes exactly 1 + 2^-11, a tie at f16 that
  // then goes to even.
  const Row rows[] = {
      {0.1, 0x2E66},
      {65519.99, 0x7BFF},
      {65520.0, 0x7C00},
      {1.0e300, 0x7C00},
      {-1.0e-300, 0x8000},
      {1.0 + 0x1p-11 + 0x1p-40, 0x3C00},      // one rounding would give 0x3C01
      {1.0 + 3 * 0x1p-11 - 0x1p-40, 0x3C02},  // one rounding would give 0x3C01
      {f64(0xFFF4000123456789), 0xFF00},
      {f64(0x7FF0000000000001), 0x7E00},
  };
  for (const Row& r : rows) EXPECT_EQ(half::narrow_f64(r.in).bits, r.out) << r.in;
}

// ---- arithmetic and unary routines ---------------------------------------------

TEST(Half, ArithmeticRows) {
  enum Op { Add, Sub, Mul, Div };
  struct Row { Op op; std::uint16_t a, b, out; };
  // The NaN rows keep the first NaN operand, quieted, so 0xFC05 + 0x7E10 gives 0xFE05 and the
  // reverse gives 0x7E10. -0 + -0 stays -0 while -0 + +0 is +0. The smallest subnormal times 0.5
  // ties to zero, and three times it gives 2.
  const Row rows[] = {
      {Add, 0x7BFF, 0x7BFF, 0x7C00}, {Add, 0x7C00, 0xFC00, 0x7E00}, {Add, 0x3C00, 0x7C01, 0x7E01},
      {Add, 0xFC05, 0x7E10, 0xFE05}, {Add, 0x7E10, 0xFC05, 0x7E10}, {Sub, 0x3C00, 0x3C00, 0x0000},
      {Sub, 0x8000, 0x0000, 0x8000}, {Add, 0x8000, 0x8000, 0x8000}, {Add, 0x8000, 0x0000, 0x0000},
      {Div, 0x3C00, 0x0000, 0x7C00}, {Div, 0x3C00, 0x8000, 0xFC00}, {Div, 0x0000, 0x0000, 0x7E00},
      {Div, 0x7C00, 0x7C00, 0x7E00}, {Mul, 0x0001, 0x3800, 0x0000}, {Mul, 0x0003, 0x3800, 0x0002},
      {Mul, 0x0000, 0x7C00, 0x7E00}, {Mul, 0x5BFF, 0x5BFF, 0x7BFE}, {Sub, 0x7C00, 0x7C00, 0x7E00},
  };
  for (const Row& r : rows) {
    F16 got{};
    switch (r.op) {
      case Add: got = kernel::arith::Add{}.apply(h(r.a), h(r.b)); break;
      case Sub: got = kernel::arith::Sub{}.apply(h(r.a), h(r.b)); break;
      case Mul: got = kernel::arith::Mul{}.apply(h(r.a), h(r.b)); break;
      case Div: got = kernel::arith::Div{}.apply(h(r.a), h(r.b)); break;
    }
    EXPECT_EQ(got.bits, r.out) << std::hex << "op " << r.op << " 0x" << r.a << " 0x" << r.b;
  }
}

// Every finite result of the four operations is the exact result rounded
// once to f16. Reference: the operation in double (exact for +, - and *, and
// a double quotient rounds to f16 as the exact one does), then the compiler's
// software double -> f16 conversion, on a grid of operand pairs.
std::uint16_t round_once(double v) {
  const _Float16 r = static_cast<_Float16>(v);
  std::uint16_t bits;
  std::memcpy(&bits, &r, 2);
  return bits;
}

TEST(Half, FiniteArithmeticRoundsOnce) {
  for (std::uint32_t a = 0; a < 0x10000; a += 97) {
    // Operands with exponent 31 (infinities and NaNs) are skipped, leaving finite pairs only.
    if ((a & 0x7FFF) >= 0x7C00) continue;
    for (std::uint32_t b = 0; b < 0x10000; b += 89) {
      if ((b & 0x7FFF) >= 0x7C00) continue;
      const auto ha = h(static_cast<std::uint16_t>(a)), hb = h(static_cast<std::uint16_t>(b));
      // widen gives a float, which converts to double exactly, so the double operation sees the
      // exact operands.
      const double x = half::widen(ha), y = half::widen(hb);
      ASSERT_EQ(half::add(ha, hb).bits, round_once(x + y)) << a << " " << b;
      ASSERT_EQ(half::sub(ha, hb).bits, round_once(x - y)) << a << " " << b;
      ASSERT_EQ(half::mul(ha, hb).bits, round_once(x * y)) << a << " " << b;
      // Division by zero is left to the rows above, since its result is not finite.
      if (y != 0) {
        ASSERT_EQ(half::div(ha, hb).bits, round_once(x / y)) << a << " " << b;
      }
    }
  }
}

TEST(Half, UnaryRows) {
  struct Row { const char* op; std::uint16_t in, out; };
  // The sign of any NaN is 0x7E00. Round takes halves away from zero: 0.5 goes to 1, 1.5 to 2 and
  // 2.5 to 3.
  const Row rows[] = {
      {"sign", 0x0000, 0x3C00}, {"sign", 0x8000, 0xBC00}, {"sign", 0x0001, 0x3C00}, {"sign", 0xFC00, 0xBC00},
      {"sign", 0xFE00, 0x7E00}, {"sign", 0x7C01, 0x7E00},
      {"abs", 0xBC00, 0x3C00}, {"abs", 0x8000, 0x0000}, {"abs", 0xFC01, 0x7E01}, {"abs", 0xFE00, 0x7E00},
      {"round", 0x3800, 0x3C00}, {"round", 0xB800, 0xBC00}, {"round", 0x3E00, 0x4000}, {"round", 0x4100, 0x4200},
      {"round", 0xB666, 0x8000}, {"round", 0x67FF, 0x67FF}, {"round", 0x7C01, 0x7E01},
      {"ceil", 0xB800, 0x8000}, {"ceil", 0x3C01, 0x4000},
      {"floor", 0x3800, 0x0000}, {"floor", 0xB800, 0xBC00}, {"floor", 0xBC01, 0xC000}, {"floor", 0x8000, 0x8000},
      // The root of a negative is the processor's NaN (0xFFC00000) narrowed.
      {"sqrt", 0x4400, 0x4000}, {"sqrt", 0x0001, 0x0C00}, {"sqrt", 0x8000, 0x8000}, {"sqrt", 0xBC00, 0xFE00},
      {"sqrt", 0xFC00, 0xFE00}, {"sqrt", 0x7C00, 0x7C00}, {"sqrt", 0x7C01, 0x7E01},
      {"log", 0x0000, 0xFC00}, {"log", 0x8000, 0xFC00}, {"log", 0x7C00, 0x7C00}, {"log", 0x3C00, 0x0000},
      {"exp", 0x4A00, 0x7C00},  // e^12 is above 65520
      {"square", 0x5BFF, 0x7BFE},
  };
  namespace m = kernel::math;
  for (const Row& r : rows) {
    const std::string op = r.op;
    F16 got{};
    if (op == "sign") got = m::Sign{}.apply(h(r.in));
    if (op == "abs") got = m::Abs{}.apply(h(r.in));
    if (op == "round") got = m::Round{}.apply(h(r.in));
    if (op == "ceil") got = m::Ceil{}.apply(h(r.in));
    if (op == "floor") got = m::Floor{}.apply(h(r.in));
    if (op == "sqrt") got = m::Sqrt{}.apply(h(r.in));
    if (op == "log") got = m::Ln{}.apply(h(r.in));
    if (op == "exp") got = m::Exp{}.apply(h(r.in));
    if (op == "square") got = m::Square{}.apply(h(r.in));
    EXPECT_EQ(got.bits, r.out) << std::hex << op << " 0x" << r.in;
  }
}

TEST(Half, LogWithBaseIsAProductWithTheNarrowedFactor) {
  // log2: factor 1 / ln 2 in double, then to f16 through f32.
  const F16 factor = kernel::convert::convert<F16>(1.0 / std::log(2.0));
  const kernel::math::LogBase<F16> log2{factor};
  EXPECT_EQ(log2.apply(h(0x4400)).bits, half::mul(kernel::math::Ln{}.apply(h(0x4400)), factor).bits);
}

TEST(Half, ClampRows) {
  struct Row { std::uint16_t lo, hi, in, out; };
  // The rows fit this rule: an input below lo gives lo, otherwise one above hi gives hi. IEEE
  // comparisons let NaN inputs and -0 pass unchanged, and a NaN lo disables the lower bound. With
  // lo above hi, 0 gives lo and 2 gives hi.
  const Row rows[] = {
      {0x0000, 0x3C00, 0x8000, 0x8000}, {0x0000, 0x3C00, 0xBC00, 0x0000}, {0x0000, 0x3C00, 0x4000, 0x3C00},
      {0x0000, 0x3C00, 0xFE00, 0xFE00}, {0x0000, 0x3C00, 0x7C01, 0x7C01}, {0x7E00, 0x3C00, 0xFC00, 0xFC00},
      {0x7E00, 0x3C00, 0x7C00, 0x3C00}, {0x3C00, 0xBC00, 0x0000, 0x3C00}, {0x3C00, 0xBC00, 0x4000, 0xBC00},
  };
  for (const Row& r : rows) {
    const kernel::math::Clamp<F16> clamp{h(r.lo), h(r.hi)};
    EXPECT_EQ(clamp.apply(h(r.in)).bits, r.out) << std::hex << r.lo << " " << r.hi << " " << r.in;
  }
  EXPECT_EQ((kernel::math::ClampLo<F16>{h(0x0000)}.apply(h(0xBC00)).bits), 0x0000);
  EXPECT_EQ((kernel::math::ClampLo<F16>{h(0x7E00)}.apply(h(0xBC00)).bits), 0xBC00);
  EXPECT_EQ((kernel::math::ClampHi<F16>{h(0x3C00)}.apply(h(0x4000)).bits), 0x3C00);
  EXPECT_EQ((kernel::math::ClampHi<F16>{h(0x3C00)}.apply(h(0x7C01)).bits), 0x7C01);
}

// The less-than on patterns is the IEEE less-than of the values.
TEST(Half, PatternLessThanIsIeee) {
  // A grid of pattern pairs with co-prime steps covers all sign, subnormal, infinity and NaN
  // combinations.
  for (std::uint32_t p = 0; p < 0x10000; p += 37) {
    for (std::uint32_t q = 0; q < 0x10000; q += 41) {
      const bool ieee = half::widen(h(p)) < half::widen(h(q));
      ASSERT_EQ(half::lt(h(p), h(q)), ieee) << std::hex << p << " " << q;
    }
  }
  // Both zeros compare equal in both orders, unlike a raw comparison of their patterns.
  EXPECT_FALSE(half::lt(h(0x8000), h(0x0000)));
  EXPECT_FALSE(half::lt(h(0x0000), h(0x8000)));
}

// ---- conversions from and to f16 -------------------------------------------------

template <typename T>
T from_h(std::uint16_t b) { return kernel::convert::convert<T>(h(b)); }

TEST(Half, ToIntegerRows) {
  // 127.5 truncates toward zero to 127 for every width.
  for (std::uint16_t b : {std::uint16_t{0x57F8}}) {  // 127.5
    EXPECT_EQ(from_h<std::int8_t>(b), 127);
    EXPECT_EQ(from_h<std::uint8_t>(b), 127);
    EXPECT_EQ(from_h<std::int64_t>(b), 127);
    EXPECT_EQ(from_h<std::uint64_t>(b), 127u);
  }
  // Out-of-range values saturate: 200 gives 127 for int8, -200 gives -128 for int8 and 0 for any
  // unsigned type, infinities give the type's limits, and NaN gives 0.
  EXPECT_EQ(from_h<std::int8_t>(0x5A40), 127);
  EXPECT_EQ(from_h<std::uint8_t>(0x5A40), 200);
  EXPECT_EQ(from_h<std::int16_t>(0x5A40), 200);
  EXPECT_EQ(from_h<std::int8_t>(0xDA40), -128);
  EXPECT_EQ(from_h<std::int16_t>(0xDA40), -200);
  EXPECT_EQ(from_h<std::int32_t>(0xDA40), -200);
  EXPECT_EQ(from_h<std::int64_t>(0xDA40), -200);
  EXPECT_EQ(from_h<std::uint8_t>(0xDA40), 0);
  EXPECT_EQ(from_h<std::uint16_t>(0xDA40), 0);
  EXPECT_EQ(from_h<std::uint32_t>(0xDA40), 0u);
  EXPECT_EQ(from_h<std::uint64_t>(0xDA40), 0u);
  EXPECT_EQ(from_h<std::int32_t>(0xBA00), 0);
  EXPECT_EQ(from_h<std::uint32_t>(0xBA00), 0u);
  EXPECT_EQ(from_h<std::uint8_t>(0x5C00), 255);
  EXPECT_EQ(from_h<std::int16_t>(0x7BFF), 32767);
  EXPECT_EQ(from_h<std::uint16_t>(0x7BFF), 65504);
  EXPECT_EQ(from_h<std::int8_t>(0x7C00), 127);
  EXPECT_EQ(from_h<std::uint64_t>(0x7C00), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(from_h<std::int64_t>(0xFC00), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(from_h<std::uint32_t>(0xFC00), 0u);
  EXPECT_EQ(from_h<std::int32_t>(0x7E00), 0);
  EXPECT_EQ(from_h<std::uint16_t>(0x7E00), 0);
}

TEST(Half, ToBoolRows) {
  EXPECT_FALSE(from_h<bool>(0x0000));
  EXPECT_FALSE(from_h<bool>(0x8000));
  EXPECT_TRUE(from_h<bool>(0x0001));
  EXPECT_TRUE(from_h<bool>(0x7E00));
}

// f64 from every pattern: exact, NaNs as sign | 0x7FF8000000000000 | F << 42.
TEST(Half, ToDoubleEveryPattern) {
  for (std::uint32_t b = 0; b < 0x10000; ++b) {
    const auto p = static_cast<std::uint16_t>(b);
    const std::uint64_t got = std::bit_cast<std::uint64_t>(from_h<double>(p));
    // A NaN keeps its sign and payload and becomes quiet.
    if ((p & 0x7FFF) > 0x7C00) {
      const std::uint64_t want = (std::uint64_t{p & 0x8000u} << 48) | 0x7FF8000000000000u |
                                 (std::uint64_t{p & 0x3FFu} << 42);
      ASSERT_EQ(got, want) << std::hex << b;
    } else {
      ASSERT_EQ(from_h<double>(p), static_cast<double>(half::widen(h(p)))) << std::hex << b;
    }
  }
  EXPECT_EQ(std::bit_cast<std::uint64_t>(from_h<double>(0x7C01)), 0x7FF8040000000000u);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(from_h<double>(0xFE00)), 0xFFF8000000000000u);
}

TEST(Half, ToComplexHasPositiveZeroImaginary) {
  using qel::util::complex::Complex;
  for (std::uint16_t b : {std::uint16_t{0xBC00}, std::uint16_t{0xFE00}, std::uint16_t{0x8000}}) {
    // The imaginary part is +0 even when the real part is negative or NaN.
    const auto c32 = from_h<Complex<float>>(b);
    const auto c64 = from_h<Complex<double>>(b);
    EXPECT_EQ(f32_bits(c32.im), 0u);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(c64.im), 0u);
    EXPECT_EQ(f32_bits(c32.re), f32_bits(half::widen(h(b))));
  }
}

TEST(Half, FromIntegerRows) {
  using kernel::convert::convert;
  // Above 2048 the f16 step is 2, so 2049 ties to even at 2048 and 2051 goes up to 2052.
  EXPECT_EQ(convert<F16>(std::int32_t{2049}).bits, 0x6800);
  EXPECT_EQ(convert<F16>(std::int32_t{2051}).bits, 0x6802);
  EXPECT_EQ(convert<F16>(std::uint16_t{4097}).bits, 0x6C00);
  EXPECT_EQ(convert<F16>(std::int32_t{65519}).bits, 0x7BFF);
  EXPECT_EQ(convert<F16>(std::uint32_t{65520}).bits, 0x7C00);
  EXPECT_EQ(convert<F16>(std::int32_t{-65520}).bits, 0xFC00);
  EXPECT_EQ(convert<F16>(std::numeric_limits<std::uint64_t>::max()).bits, 0x7C00);
  EXPECT_EQ(convert<F16>(std::numeric_limits<std::int64_t>::min()).bits, 0xFC00);
  EXPECT_EQ(convert<F16>(std::int8_t{-1}).bits, 0xBC00);
  EXPECT_EQ(convert<F16>(true).bits, 0x3C00);
  EXPECT_EQ(convert<F16>(false).bits, 0x0000);
}

// Every integer of 16 bits rounds once to f16, ties to even.
TEST(Half, FromEvery16BitIntegerRoundsOnce) {
  for (std::int32_t v = -32768; v < 65536; ++v) {
    // The reference goes through double, which holds every 16-bit integer exactly, so _Float16
    // rounds only once.
    const auto once = static_cast<_Float16>(static_cast<double>(v));
    std::uint16_t want;
    std::memcpy(&want, &once, 2);
    if (v >= 0) {
      ASSERT_EQ(kernel::convert::convert<F16>(static_cast<std::uint16_t>(v)).bits, want) << v;
    }
    if (v < 32768) {
      ASSERT_EQ(kernel::convert::convert<F16>(static_cast<std::int16_t>(v)).bits, want) << v;
    }
  }
}

}  // namespace
