// Casts to f16, f32, f64, the complex types and bool through cast nodes:
// one rounding to nearest even (f64 -> f16 through f32: two), exact
// widenings, NaN signs and payloads, +0.0 imaginary parts, non-zero tests.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "cast_test_util.hpp"

namespace {

using namespace qel;
using namespace qel::test;

// Powers of two kept exactly in long double. 2^24 and 2^53 are the first integers past the exact
// range of f32 and f64, and 2^63 and 2^64 bound the 64-bit integer types.
constexpr LD INF = std::numeric_limits<LD>::infinity();
constexpr LD NaN = std::numeric_limits<LD>::quiet_NaN();
constexpr LD P24 = 16777216.0L;
constexpr LD P53 = 9007199254740992.0L;
constexpr LD P62 = 4611686018427387904.0L;
constexpr LD P63 = 9223372036854775808.0L;
constexpr LD P64 = 18446744073709551616.0L;

// Encodes one value of kind src, casts it to f16 through a node, and returns the 16-bit result
// pattern.
std::uint16_t f16_bits(K src, LD x) { return values_of<std::uint16_t>(cast_bytes(encode(src, {x}), src, K::F16))[0]; }

TEST(CastToF16, IntegersRoundToNearestEven) {
  struct Case {
    K src;
    LD x;
    std::uint16_t want;
  } cases[] = {
      {K::I8, -128, 0xD800},  {K::I8, 127, 0x57F0},   {K::U8, 255, 0x5BF8},   {K::I16, -32768, 0xF800},
      {K::I32, 2049, 0x6800}, {K::I32, 2051, 0x6802}, {K::U16, 4098, 0x6C00}, {K::I64, 4099, 0x6C01},
      {K::U16, 65504, 0x7BFF}, {K::U16, 65519, 0x7BFF}, {K::U16, 65520, 0x7C00}, {K::U16, 65535, 0x7C00},
      {K::I32, -65520, 0xFC00}, {K::I64, -P63, 0xFC00}, {K::U64, P64 - 1, 0x7C00}, {K::U32, 0, 0x0000},
      {K::I8, 0, 0x0000},     {K::U64, 3, 0x4200},
  };
  for (const auto& c : cases) EXPECT_EQ(f16_bits(c.src, c.x), c.want) << kinds(c.src, K::F16) << " " << c.x;
  // bool: false and true; other stored bytes count as true.
  EXPECT_EQ(cast_bits<std::uint16_t>(std::vector<std::uint8_t>{0, 1, 2, 255}, K::Bool, K::F16),
            (std::vector<std::uint16_t>{0x0000, 0x3C00, 0x3C00, 0x3C00}));
}

TEST(CastToF16, FloatsRoundOnceFromSingleAndTwiceFromDouble) {
  auto f = [](float x) { return std::bit_cast<std::uint32_t>(x); };
  // 2^-25 is half the smallest f16 subnormal, 2^-24, and ties to zero; 1.5 * 2^-25 is above half
  // and gives the subnormal.
  EXPECT_EQ(cast_bits<std::uint16_t>(
                std::vector<std::uint32_t>{f(65519.99609375f), f(65520.0f), f(INFINITY), f(-INFINITY),
                                           f(-0.0f), f(0x1p-24f), f(0x1p-25f), f(0x1.8p-25f), f(-0x1p-26f),
                                           0x7F800001, 0xFFC00000, 0x7FA00000, f(0.1f), f(-2.5f)},
                K::F32, K::F16),
            (std::vector<std::uint16_t>{0x7BFF, 0x7C00, 0x7C00, 0xFC00, 0x8000, 0x0001, 0x0000, 0x0001,
                                        0x8000, 0x7E00, 0xFE00, 0x7F00, 0x2E66, 0xC100}));
  auto d = [](double x) { return std::bit_cast<std::uint64_t>(x); };
  // 1 + 2^-11 + 2^-40 is just above a tie, but the first rounding lands on
  // it and the second goes to even: 1.0, where a direct rounding gives 0x3C01.
  EXPECT_EQ(cast_bits<std::uint16_t>(
                std::vector<std::uint64_t>{d(1 + 0x1p-11 + 0x1p-40), d(65519.998046875), d(65519.998046874),
                                           d(0x1p-25 + 0x1p-60), d(0.1), d(1e300), d(-1e-300),
                                           0x7FF0000000000001, 0xFFF8000000000000, 0x7FF4000000000000},
                K::F64, K::F16),
            (std::vector<std::uint16_t>{0x3C00, 0x7C00, 0x7BFF, 0x0000, 0x2E66, 0x7C00, 0x8000, 0x7E00, 0xFE00,
                                        0x7F00}));
}

TEST(CastToReal, IntegersRoundOnceWithNoDoubleStep) {
  // Rows are source kind, value, target kind and expected value, and the integer goes straight to
  // the target precision.
  check_rows({
      {K::U64, P64 - 1, K::F32, P64}, {K::U64, P64 - 1, K::F64, P64},
      {K::U64, P63, K::F32, P63},     {K::I64, -P63, K::F32, -P63},   {K::I64, -P63, K::F64, -P63},
      {K::I64, P63 - 1, K::F32, P63}, {K::I64, P63 - 1, K::F64, P63},
      // Through f64 this would give 2^62.
      {K::I64, P62 + 274877906944.0L + 1, K::F32, P62 + 549755813888.0L},
      {K::U64, P62 + 274877906944.0L + 1, K::F32, P62 + 549755813888.0L},
      {K::I64, P62 + 274877906944.0L + 1, K::F64, P62 + 274877906944.0L},
      {K::I32, P24 + 1, K::F32, P24}, {K::I32, P24 + 1, K::F64, P24 + 1}, {K::I32, P24 + 3, K::F32, P24 + 4},
      {K::U32, 4294967295.0L, K::F32, 4294967296.0L}, {K::U32, 4294967295.0L, K::F64, 4294967295.0L},
      {K::I64, P53 + 1, K::F64, P53}, {K::I64, P53 + 3, K::F64, P53 + 4},
      {K::I8, -128, K::F32, -128},    {K::U16, 65535, K::F64, 65535}, {K::I16, 0, K::F32, 0},
  });
  // bool: false and true; other stored bytes count as true.
  for (K dst : {K::F32, K::F64}) {
    const auto out = cast_bytes({0, 1, 2, 3}, K::Bool, dst);
    // Bytes 2 and 3 come out as 1.0 just as byte 1 does.
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(decode(dst, out, i), i ? 1 : 0) << i;
  }
}

TEST(CastToReal, HalfDecodesExactly) {
  const std::vector<std::uint16_t> h = {0x0001, 0x03FF, 0x0400, 0x7BFF, 0x8000, 0x7C00, 0xFC00,
                                        0x7C01, 0x7E00, 0xFE00, 0x7FFF, 0x3C00};
  // Every f16 value, subnormals included, is exact in f32. NaN payloads move up by 13 bits and get
  // the quiet bit, so 0x7C01 becomes 0x7FC02000.
  EXPECT_EQ(cast_bits<std::uint32_t>(h, K::F16, K::F32),
            (std::vector<std::uint32_t>{std::bit_cast<std::uint32_t>(0x1p-24f),
                                        std::bit_cast<std::uint32_t>(1023 * 0x1p-24f),
                                        std::bit_cast<std::uint32_t>(0x1p-14f),
                                        std::bit_cast<std::uint32_t>(65504.0f), 0x80000000, 0x7F800000,
                                        0xFF800000, 0x7FC02000, 0x7FC00000, 0xFFC00000, 0x7FFFE000,
                                        0x3F800000}));
  const auto d = cast_bits<std::uint64_t>(h, K::F16, K::F64);
  EXPECT_EQ(d[0], std::bit_cast<std::uint64_t>(0x1p-24));
  EXPECT_EQ(d[4], 0x8000000000000000u);
  // Into f64 the payload moves up by 42 bits: 0x7C01 gives 0x7FF8040000000000.
  EXPECT_EQ(d[7], 0x7FF8040000000000u);
  EXPECT_EQ(d[10], 0x7FFFFC0000000000u);
}

TEST(CastToReal, DoubleNarrowsOnceAndSingleWidensExactly) {
  auto d = [](double x) { return std::bit_cast<std::uint64_t>(x); };
  // Midway between the largest f32, 2^128 - 2^104, and 2^128: the tie goes to infinity, and the
  // next double below rounds to the largest f32.
  const double overflow = 0x1p128 - 0x1p103;
  EXPECT_EQ(cast_bits<std::uint32_t>(
                std::vector<std::uint64_t>{d(1e39), d(overflow), d(std::nextafter(overflow, 0.0)), d(0x1p-150),
                                           d(-0x1p-150), d(0x1p-150 * (1 + 0x1p-52)), d(-1e-50),
                                           0x7FF0000000000001, 0xFFF8000000000000, 0x7FF4000000000000},
                K::F64, K::F32),
            (std::vector<std::uint32_t>{0x7F800000, 0x7F800000, 0x7F7FFFFF, 0x00000000, 0x80000000, 0x00000001,
                                        0x80000000, 0x7FC00000, 0xFFC00000, 0x7FE00000}));
  auto f = [](float x) { return std::bit_cast<std::uint32_t>(x); };
  EXPECT_EQ(cast_bits<std::uint64_t>(std::vector<std::uint32_t>{f(0x1p-149f), f(-0.0f), 0x7FC00001, f(-INFINITY)},
                                     K::F32, K::F64),
            (std::vector<std::uint64_t>{d(0x1p-149), 0x8000000000000000, 0x7FF8000020000000,
                                        0xFFF0000000000000}));
}

TEST(CastToComplex, RealSourcesGiveTheRealCastAndPositiveZeroImaginary) {
  for (K dst : {K::ComplexF32, K::ComplexF64}) {
    // complex64 has f32 parts, so its real part rounds as a cast to f32 would.
    const bool c64 = dst == K::ComplexF32;
    check_rows({
        {K::I8, -128, dst, -128},
        {K::I16, -1, dst, -1},
        {K::U32, 16777217, dst, c64 ? 16777216.0L : 16777217.0L},
        {K::U64, P64 - 1, dst, P64},
        // Through f64 first this would wrongly give 18014398509481984.
        {K::U64, 18014399583223809.0L, dst, c64 ? 18014400656965632.0L : 18014399583223808.0L},
        {K::I64, -P63, dst, -P63},
        {K::F16, -0.0L, dst, -0.0L}, {K::F32, -0.0L, dst, -0.0L}, {K::F64, -0.0L, dst, -0.0L},
        {K::F16, INF, dst, INF},     {K::F32, -INF, dst, -INF},  {K::F64, INF, dst, INF},
        {K::F16, NaN, dst, NaN},     {K::F32, NaN, dst, NaN},    {K::F64, -NaN, dst, NaN},
        {K::F16, std::ldexp(1.0L, -24), dst, std::ldexp(1.0L, -24)}, {K::F16, 1, dst, 1},
        {K::F64, 1e300L, dst, c64 ? INF : LD(1e300)},
        {K::F64, -1e-50L, dst, c64 ? -0.0L : LD(-1e-50)},
        {K::F64, 1e-40L, dst, c64 ? LD(std::bit_cast<float>(0x000116C2u)) : LD(1e-40)},
    });
    // Bool bytes 2 and 3 give a real part of 1, and the imaginary part is +0.0 for all four.
    const auto b = cast_bytes({0, 1, 2, 3}, K::Bool, dst);
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(decode(dst, b, i), i ? 1 : 0) << i;
      // same_number also tells +0.0 from -0.0, so a negative zero imaginary part would fail.
      EXPECT_TRUE(same_number(decode(dst, b, i, true), 0.0L));
    }
  }
  // The f32 subnormal nearest to 1e-40, checked here by its own value.
  EXPECT_EQ(std::bit_cast<float>(0x000116C2u), 9.99994610111476e-41f);
}

TEST(CastToComplex, BitCopiesKeepNaNPayloads) {
  // f32 -> complex64 and f64 -> complex128 keep every bit of the real part,
  // a signalling NaN included.
  const auto c64 = cast_bits<std::uint32_t>(std::vector<std::uint32_t>{0x7F800001, 0xFFA00005}, K::F32,
                                            K::ComplexF32);
  // Each real part is followed by a zero imaginary word.
  EXPECT_EQ(c64, (std::vector<std::uint32_t>{0x7F800001, 0, 0xFFA00005, 0}));
  const auto c128 = cast_bits<std::uint64_t>(std::vector<std::uint64_t>{0x7FF0000000000001}, K::F64,
                                             K::ComplexF64);
  EXPECT_EQ(c128, (std::vector<std::uint64_t>{0x7FF0000000000001, 0}));
}

TEST(CastToComplex, BetweenComplexTypesEachPartOnItsOwn) {
  const auto narrow = cast_bits<float>(std::vector<double>{1e300, 1e-300, 0.1, -0.1, -0.0, 2.5}, K::ComplexF64,
                                       K::ComplexF32);
  EXPECT_EQ(narrow[0], INFINITY);
  // 1e-300 underflows to +0 with sign bit clear, and -0.0 keeps its sign bit.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(narrow[1]), 0u);
  EXPECT_EQ(narrow[2], 0.10000000149011612f);
  EXPECT_EQ(narrow[3], -0.10000000149011612f);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(narrow[4]), 0x80000000u);
  EXPECT_EQ(narrow[5], 2.5f);
  // Narrowing complex NaNs keeps their sign and gives a quiet NaN whose low payload bits are gone.
  EXPECT_EQ(cast_bits<std::uint32_t>(std::vector<std::uint64_t>{0x7FF0000000000001, 0xFFF8000000000000},
                                     K::ComplexF64, K::ComplexF32),
            (std::vector<std::uint32_t>{0x7FC00000, 0xFFC00000}));
  EXPECT_EQ(cast_bits<double>(std::vector<float>{1.5f, -2.25f}, K::ComplexF32, K::ComplexF64),
            (std::vector<double>{1.5, -2.25}));
}

TEST(CastToBool, NonZeroByValue) {
  auto f = [](float x) { return std::bit_cast<std::uint32_t>(x); };
  // Any non-zero value is true, whether NaN, infinity or subnormal. Both zeros are false, even
  // though -0.0 has a set bit.
  EXPECT_EQ(cast_bytes(bytes_of(std::vector<std::uint32_t>{f(0.0f), f(-0.0f), 0x7FC00000, 0xFF800001, f(INFINITY),
                                                           f(-INFINITY), 1, f(-2.5f)}),
                       K::F32, K::Bool),
            (std::vector<std::uint8_t>{0, 0, 1, 1, 1, 1, 1, 1}));
  auto d = [](double x) { return std::bit_cast<std::uint64_t>(x); };
  EXPECT_EQ(cast_bytes(bytes_of(std::vector<std::uint64_t>{d(0.0), d(-0.0), 0x7FF0000000000001, 0xFFF8000000000000,
                                                           d(-INFINITY), 1}),
                       K::F64, K::Bool),
            (std::vector<std::uint8_t>{0, 0, 1, 1, 1, 1}));
  EXPECT_EQ(cast_bytes(bytes_of(std::vector<std::uint16_t>{0x0000, 0x8000, 0x0001, 0x7C00, 0x7E00, 0xFC01, 0xBC00}),
                       K::F16, K::Bool),
            (std::vector<std::uint8_t>{0, 0, 1, 1, 1, 1, 1}));
  for (K src : {K::ComplexF32, K::ComplexF64}) {
    const float sub = std::numeric_limits<float>::denorm_min();
    // Six (re, im) pairs: (0, -0) and (-0, 0) are false; (0, NaN), (NaN, 0), (0, smallest
    // subnormal) and (-1, 0) are true because one part is non-zero.
    const std::vector<LD> parts = {0.0L, -0.0L, -0.0L, 0.0L, 0.0L, NaN, NaN, 0.0L, 0.0L, sub, -1, 0};
    // The complex encoding takes (re, im) pairs as consecutive components.
    const K comp = src == K::ComplexF32 ? K::F32 : K::F64;
    EXPECT_EQ(cast_bytes(encode(comp, parts), src, K::Bool), (std::vector<std::uint8_t>{0, 0, 1, 1, 1, 1}));
  }
  struct Ints {
    K kind;
    std::vector<LD> xs;
  } ints[] = {{K::I8, {0, -128, 1}}, {K::U8, {0, 255, 16}}, {K::I16, {0, -1, 256}}, {K::U16, {0, 65535, 256}},
              {K::I32, {0, -1, 65536}}, {K::U32, {0, 4294967295.0L, 65536}}, {K::I64, {0, -P63, 4294967296.0L}},
              {K::U64, {0, P64 - 1, 4294967296.0L}}};
  for (const auto& c : ints)
    EXPECT_EQ(cast_bytes(encode(c.kind, c.xs), c.kind, K::Bool), (std::vector<std::uint8_t>{0, 1, 1}))
        << kinds(c.kind, K::Bool);
}

}  // namespace
