// Casts to the integer types through cast nodes: modular integer casts,
// bool sources, and saturating float and half-precision casts (NaN -> 0).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "cast_test_util.hpp"

namespace {

using namespace qel;
using namespace qel::test;

// Powers of two as long doubles (2^31, 2^32, 2^63, 2^64), so expected values at the integer limits
// are written exactly: P32 - 1 is the u32 maximum and -P63 the i64 minimum.
constexpr LD P31 = 2147483648.0L;
constexpr LD P32 = 4294967296.0L;
constexpr LD P63 = 9223372036854775808.0L;
constexpr LD P64 = 18446744073709551616.0L;
constexpr LD INF = std::numeric_limits<LD>::infinity();
constexpr LD NaN = std::numeric_limits<LD>::quiet_NaN();

// Unsigned before signed at each width; the narrowing test indexes the first six positionally to
// match its Case fields u8 through i32.
constexpr K INT_KINDS[] = {K::U8, K::I8, K::U16, K::I16, K::U32, K::I32, K::U64, K::I64};

TEST(CastToInt, WideningExtendsBySourceSign) {
  // A signed source sign-extends and an unsigned one zero-extends, whatever the target's sign: i8
  // -1 becomes all ones, 65535 in u16 and P64 - 1 in u64, while u8 255 stays 255 in i16.
  check_rows({
      {K::I8, -1, K::U16, 65535}, {K::I8, -1, K::U32, P32 - 1}, {K::I8, -1, K::U64, P64 - 1},
      {K::I8, -1, K::I16, -1},    {K::I8, -1, K::I32, -1},      {K::I8, -1, K::I64, -1},
      {K::I8, -128, K::I16, -128}, {K::I8, -128, K::I64, -128}, {K::I8, -128, K::U16, 65408},
      {K::I8, -128, K::U32, P32 - 128}, {K::I8, 127, K::U32, 127},
      {K::U8, 255, K::I16, 255},  {K::U8, 255, K::I32, 255},    {K::U8, 255, K::I64, 255},
      {K::U8, 0, K::U64, 0},
      {K::I16, -1, K::U32, P32 - 1}, {K::I16, -32768, K::I64, -32768},
      {K::I16, -32768, K::U32, P32 - 32768}, {K::U16, 65535, K::I32, 65535},
      {K::U32, P32 - 1, K::I64, P32 - 1}, {K::I32, -1, K::U64, P64 - 1},
      {K::I32, -P31, K::U64, P64 - P31}, {K::I32, -P31, K::I64, -P31},
  });
}

TEST(CastToInt, NarrowingKeepsTheLowBitsAndSameWidthTheBits) {
  // A u64 and an i64 with the same bits give the same results.
  struct Case {
    // bits is the raw 64-bit source pattern; the six LD fields are the expected results in
    // INT_KINDS order. For -129 (two's complement ...FF7F), the low byte 0x7F gives 127 in both
    // 8-bit kinds and the low 16 bits 0xFF7F give 65407 as u16 and -129 as i16.
    std::uint64_t bits;
    LD u8, i8, u16, i16, u32, i32;
  } cases[] = {
      {300, 44, 44, 300, 300, 300, 300},
      {200, 200, -56, 200, 200, 200, 200},
      {~0ull, 255, -1, 65535, -1, P32 - 1, -1},
      {1ull << 63, 0, 0, 0, 0, 0, 0},
      {1ull << 31, 0, 0, 0, 0, P31, -P31},
      {32768, 0, 0, 32768, -32768, 32768, 32768},
      {65536, 0, 0, 0, 0, 65536, 65536},
      {static_cast<std::uint64_t>(-129ll), 127, 127, 65407, -129, P32 - 129, -129},
      {(1ull << 32) + 5, 5, 5, 5, 5, 5, 5},
  };
  // The same bytes are cast as U64 and as I64 against one expected row, so narrowing depends only
  // on the bits and never on the source's sign: 300 keeps its low byte, 44, and 200 reads as -56
  // in i8.
  for (K src : {K::U64, K::I64}) {
    for (const Case& c : cases) {
      // bytes_of stores the exact pattern, with no trip through encode's long double conversion.
      const auto bytes = bytes_of(std::vector<std::uint64_t>{c.bits});
      const LD want[] = {c.u8, c.i8, c.u16, c.i16, c.u32, c.i32};
      for (int t = 0; t < 6; ++t) {
        const K dst = INT_KINDS[t];
        EXPECT_EQ(decode(dst, cast_bytes(bytes, src, dst), 0), want[t]) << kinds(src, dst) << " " << c.bits;
      }
    }
  }
  // Same-width casts keep the bits (u64 2^63 becomes i64 -2^63). Cross-width rows keep the low
  // bits: 70000 mod 65536 is 4464, u16 511 has low byte 0xFF, which is -1 in i8, and i16 -256 has
  // low byte 0.
  check_rows({
      {K::U64, P63, K::I64, -P63}, {K::I64, -1, K::U64, P64 - 1},
      {K::I8, -1, K::U8, 255},     {K::U8, 200, K::I8, -56},
      {K::U16, 32768, K::I16, -32768}, {K::I16, -1, K::U16, 65535},
      {K::U32, P31, K::I32, -P31}, {K::I32, -1, K::U32, P32 - 1},
      {K::U32, 70000, K::U16, 4464}, {K::I32, -70000, K::I16, -4464},
      {K::U16, 511, K::I8, -1},    {K::I16, -256, K::U8, 0},
  });
}

TEST(CastToInt, BoolSourcesGiveZeroOrOne) {
  // Stored bytes other than 0 and 1 are true, as everywhere else a bool is
  // read, and give 1 like a stored 1.
  const std::vector<std::uint8_t> src = {0, 1, 2, 255};
  for (K dst : INT_KINDS) {
    // The raw bytes go straight to cast_bytes, so 2 and 255 reach the cast unchanged; encode would
    // have turned them into 0 or 1 first.
    const auto out = cast_bytes(src, K::Bool, dst);
    for (std::size_t i = 0; i < src.size(); ++i) EXPECT_EQ(decode(dst, out, i), src[i] ? 1 : 0) << i;
  }
}

// The float rule (NaN -> 0, truncate, saturate), stated with the bounds.
template <typename I>
LD saturated(LD x) {
  // NaN is handled first: every comparison with NaN is false, so the clamp below would pass it
  // through instead of giving 0.
  if (std::isnan(x)) return 0;
  // trunc rounds toward zero: -2.9 gives -2, and -0.5 gives -0, which compares equal to the stored
  // 0.
  const LD t = std::trunc(x);
  const LD lo = std::numeric_limits<I>::min(), hi = std::numeric_limits<I>::max();
  return t < lo ? lo : t > hi ? hi : t;
}

// visit_scalar_kind turns the run-time kind into its native type. Only non-bool integral kinds get
// a bound, because is_integral_v is true for bool; any other kind gives NaN, which fails every
// EXPECT_EQ it meets.
LD saturated(K dst, LD x) {
  return element_type::visit_scalar_kind(dst, [&]<K Kind>() -> LD {
    if constexpr (std::is_integral_v<ops::element::native_t<Kind>> && Kind != K::Bool)
      return saturated<ops::element::native_t<Kind>>(x);
    else
      return NaN;
  });
}

TEST(CastToInt, FloatsTruncateAndSaturateWithNaNGivingZero) {
  // Values on and around each integer bound (fractions just inside, the first whole number
  // outside), both zeros, both infinities, the float extremes and denormals; both float source
  // kinds use them.
  const std::vector<LD> common = {
      NaN, -NaN, 0.0L, -0.0L, 0.5L, -0.5L, 0.999L, -0.999L, 1, -1, 1.5L, -1.5L, 2.9L, -2.9L,
      127.9L, 128, 128.5L, -128.9L, -129, 255.9L, 256, 300.7L, 32767.9L, 32768, -32768.9L,
      -32769, 65535.9L, 65536, 70000, -40000, P31 - 128, P31, -P31, P32 - 256, P32, 1e18L,
      P63 - 549755813888.0L, P63, -P63, P64 - 1099511627776.0L, P64, 1e30L, -1e30L, INF, -INF,
      std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
      std::numeric_limits<float>::denorm_min(), -std::numeric_limits<float>::denorm_min()};
  // Values near the 32- and 64-bit bounds that f64 holds but f32 would round away, so only the f64
  // source gets them.
  std::vector<LD> f64 = common;
  for (LD x : {2147483647.9L, -2147483648.9L, -2147483649.0L, 4294967295.9L, P63 - 1024, P64 - 2048,
               -P63 - 2048, 1e300L, -1e300L, LD(std::numeric_limits<double>::denorm_min()),
               LD(std::numeric_limits<double>::max())})
    f64.push_back(x);
  for (K src : {K::F32, K::F64}) {
    // Expected values: P31 - 128 and P32 - 256 are the largest f32 values below 2^31 and 2^32, and
    // P63 - 549755813888 is the largest below 2^63, so they convert unchanged while the next power
    // saturates. For f64, P63 - 1024 and P64 - 2048 are the largest doubles below 2^63 and 2^64,
    // and -P63 - 2048 is the next double below -2^63, so it clamps to -P63.
    const auto& xs = src == K::F32 ? common : f64;
    const auto bytes = encode(src, xs);
    for (K dst : INT_KINDS) {
      const auto out = cast_bytes(bytes, src, dst);
      for (std::size_t i = 0; i < xs.size(); ++i) {
        // Reading x back from the source bytes means the expectation uses the value after encode
        // rounded it; in f32, 2147483647.9 would already be 2^31.
        const LD x = decode(src, bytes, i);  // the value as stored in the source type
        EXPECT_EQ(decode(dst, out, i), saturated(dst, x)) << kinds(src, dst) << " of " << x;
      }
    }
  }
  // The exact boundaries, spelled out.
  check_rows({
      {K::F64, 300.7L, K::U8, 255},   {K::F64, -1.5L, K::U8, 0},      {K::F64, 255.9L, K::U8, 255},
      {K::F64, -2.9L, K::I8, -2},     {K::F64, 128, K::I8, 127},      {K::F64, -129, K::I8, -128},
      {K::F64, 65536, K::U16, 65535}, {K::F64, 70000, K::I16, 32767}, {K::F64, -40000, K::U16, 0},
      {K::F64, 4294967295.9L, K::U32, P32 - 1}, {K::F64, P32, K::U32, P32 - 1},
      {K::F64, -2147483648.9L, K::I32, -P31},   {K::F64, 2147483647.9L, K::I32, P31 - 1},
      {K::F32, P31 - 128, K::I32, P31 - 128},   {K::F32, P31, K::I32, P31 - 1},
      {K::F32, -P31, K::I32, -P31},             {K::F32, P32 - 256, K::U32, P32 - 256},
      {K::F32, P32, K::U32, P32 - 1},
      {K::F64, P63 - 1024, K::I64, P63 - 1024}, {K::F64, P63, K::I64, P63 - 1},
      {K::F64, -P63, K::I64, -P63},             {K::F64, -P63 - 2048, K::I64, -P63},
      {K::F64, P64 - 2048, K::U64, P64 - 2048}, {K::F64, P64, K::U64, P64 - 1},
      {K::F64, P63, K::U64, P63},
      {K::F32, P63 - 549755813888.0L, K::I64, P63 - 549755813888.0L}, {K::F32, P63, K::I64, P63 - 1},
      {K::F32, P64 - 1099511627776.0L, K::U64, P64 - 1099511627776.0L}, {K::F32, P64, K::U64, P64 - 1},
      {K::F64, -1, K::U64, 0},        {K::F64, INF, K::U64, P64 - 1}, {K::F64, -INF, K::I64, -P63},
  });
}

// The patterns go in through bytes_of, so each sign and payload reaches the cast as written; a NaN
// converted from long double by encode would give only one pattern per width.
TEST(CastToInt, EveryNaNPatternGivesZero) {
  const std::vector<std::uint64_t> d = {0x7FF8000000000000, 0xFFF8000000000000, 0x7FF0000000000001,
                                        0xFFF0000000000001, 0x7FFFFFFFFFFFFFFF};
  const std::vector<std::uint32_t> f = {0x7FC00000, 0xFFC00000, 0x7F800001, 0xFF800001, 0x7FFFFFFF};
  const std::vector<std::uint16_t> h = {0x7E00, 0xFE00, 0x7C01, 0xFC01, 0x7FFF};
  for (K dst : INT_KINDS) {
    // Each of the three results holds five elements, one per pattern, which is the bound of the
    // inner loop.
    for (const auto& out : {cast_bytes(bytes_of(d), K::F64, dst), cast_bytes(bytes_of(f), K::F32, dst),
                            cast_bytes(bytes_of(h), K::F16, dst)}) {
      for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(decode(dst, out, i), 0) << kinds(K::F64, dst) << i;
    }
  }
}

// The expected value comes from decoding each pattern by hand, not from util::half::widen, so the
// test does not rest on the same conversion code it checks.
TEST(CastToInt, HalfPrecisionEveryPatternThroughItsExactValue) {
  // All 65536 patterns, so full lanes and the tail both meet every value.
  std::vector<std::uint16_t> all(65536);
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint16_t>(i);
  const auto bytes = bytes_of(all);
  for (K dst : INT_KINDS) {
    const auto out = cast_bytes(bytes, K::F16, dst);
    for (std::size_t i = 0; i < all.size(); ++i) {
      // The value decoded by hand: sign, exponent, fraction.
      const int e = (i >> 10) & 31, m = i & 1023;
      LD v = e == 31 ? (m ? NaN : INF) : e == 0 ? std::ldexp(LD(m), -24) : std::ldexp(LD(1024 + m), e - 25);
      // The sign is applied last, so 0x8000 is -0, and it saturates to 0 like +0.
      if (i & 0x8000) v = -v;
      // ASSERT stops at the first mismatch rather than logging up to 65536 failures per kind.
      ASSERT_EQ(decode(dst, out, i), saturated(dst, v)) << kinds(K::F16, dst) << " of 0x" << std::hex << i;
    }
  }
  // The rows sit on f16 spacing: 127.9375 is the largest f16 below 128 and truncates to 127, 32752
  // is the largest below 2^15 and fits i16, -32800 is the next value past -2^15 and clamps, and
  // 65504 is the largest finite f16.
  check_rows({
      {K::F16, 127.9375L, K::U8, 127}, {K::F16, 255.875L, K::U8, 255}, {K::F16, 256, K::U8, 255},
      {K::F16, 65504, K::U8, 255},     {K::F16, -65504, K::U8, 0},     {K::F16, INF, K::U8, 255},
      {K::F16, 128.5L, K::I8, 127},    {K::F16, -128.5L, K::I8, -128}, {K::F16, -129, K::I8, -128},
      {K::F16, 65504, K::U16, 65504},  {K::F16, INF, K::U16, 65535},   {K::F16, -INF, K::U16, 0},
      {K::F16, 32752, K::I16, 32752},  {K::F16, 32768, K::I16, 32767}, {K::F16, 65504, K::I16, 32767},
      {K::F16, -32800, K::I16, -32768}, {K::F16, -32768, K::I16, -32768},
      {K::F16, INF, K::U32, P32 - 1},  {K::F16, -65504, K::U32, 0},    {K::F16, INF, K::U64, P64 - 1},
      {K::F16, -32800, K::I32, -32800}, {K::F16, -INF, K::I32, -P31},  {K::F16, INF, K::I64, P63 - 1},
      {K::F16, -INF, K::I64, -P63},    {K::F16, -1, K::U64, 0},        {K::F16, -1, K::I64, -1},
      {K::F16, -0.5L, K::I32, 0},
  });
}

}  // namespace
