// IEEE 754 binary16 ("f16") elements and the routines that compute on them.
//
// Nothing computes in half precision directly: inputs widen exactly to
// binary32, the work happens in single precision, and the result narrows back
// with one rounding to nearest, ties to even. Both conversions are integer
// work on the bit patterns (plus exact float steps), written as selects so a
// lane of them vectorises.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "util/select.hpp"

namespace qel::util::half {

using select::select;

// One binary16 number as its little-endian bit pattern. A plain value with no
// arithmetic operators, so nothing computes on it by accident.
struct F16 {
  std::uint16_t bits;
};
static_assert(sizeof(F16) == 2 && alignof(F16) == 2);

inline constexpr std::uint16_t SIGN_MASK = 0x8000;
inline constexpr std::uint16_t EXP_MASK = 0x7C00;
inline constexpr std::uint16_t FRAC_MASK = 0x03FF;
inline constexpr std::uint16_t QUIET_BIT = 0x0200;
// The quiet NaN with the sign clear and only the quiet bit set.
inline constexpr std::uint16_t CANONICAL_NAN = 0x7E00;
inline constexpr std::uint16_t ONE = 0x3C00;

constexpr bool is_nan(F16 h) { return (h.bits & 0x7FFF) > EXP_MASK; }
constexpr F16 quieted(F16 h) { return F16{static_cast<std::uint16_t>(h.bits | QUIET_BIT)}; }

// Exact widening to binary32. A NaN keeps its sign and its ten fraction bits
// (as the top ten of the binary32 fraction) and becomes quiet.
inline float widen(F16 h) {
  const std::uint32_t sign = static_cast<std::uint32_t>(h.bits & SIGN_MASK) << 16;
  const std::uint32_t a = h.bits & 0x7FFFu;
  const std::uint32_t e = a >> 10;
  const std::uint32_t f = a & FRAC_MASK;
  // Normal: rebias the exponent (112 = 127 - 15), move the fraction up.
  std::uint32_t r = (a << 13) + 0x38000000u;
  // Infinity, or a NaN with the binary32 quiet bit set.
  const std::uint32_t special = 0x7F800000u | select(f != 0, 0x400000u | (f << 13), 0u);
  r = select(e == 31, special, r);
  // Zero and subnormals: F x 2^-24, exact in binary32 (converted from a
  // signed integer, which has a vector instruction).
  const std::uint32_t tiny =
      std::bit_cast<std::uint32_t>(static_cast<float>(static_cast<std::int32_t>(f)) * 0x1p-24f);
  r = select(e == 0, tiny, r);
  return std::bit_cast<float>(r | sign);
}

// Narrowing from binary32 with one rounding to nearest, ties to even.
// Overflow gives infinity; a NaN keeps its sign and the top ten fraction bits
// and becomes quiet.
inline F16 narrow(float x) {
  const std::uint32_t u = std::bit_cast<std::uint32_t>(x);
  const std::uint32_t sign = (u >> 16) & SIGN_MASK;
  const std::uint32_t a = u & 0x7FFFFFFFu;
  // Normal range: rebias, then round on the 13 dropped bits; adding 0xFFF plus
  // the kept lowest bit carries exactly when the dropped part is above half,
  // or half with an odd kept part. The carry may run into the exponent.
  const std::uint32_t normal = (a - 0x38000000u + 0xFFFu + ((a >> 13) & 1u)) >> 13;
  // Below 2^-14: adding 0.5 (whose ulp is 2^-24, the subnormal step) lets the
  // FPU do the rounding; the low bits are then the subnormal pattern.
  const std::uint32_t sub =
      std::bit_cast<std::uint32_t>(std::bit_cast<float>(a) + 0.5f) - 0x3F000000u;
  std::uint32_t r = select(a < (113u << 23), sub, normal);
  r = select(a >= (143u << 23), std::uint32_t{EXP_MASK}, r);
  r = select(a > 0x7F800000u, CANONICAL_NAN | ((a >> 13) & FRAC_MASK), r);
  return F16{static_cast<std::uint16_t>(r | sign)};
}

// binary64 to binary16 goes through binary32: two roundings, on purpose
// (1 + 2^-11 + 2^-40 gives 1.0). A NaN keeps its sign and fraction bits 50
// to 42 and becomes quiet.
inline F16 narrow_f64(double x) {
  const F16 r = narrow(static_cast<float>(x));
  const std::uint64_t u = std::bit_cast<std::uint64_t>(x);
  const auto nan = static_cast<std::uint16_t>(((u >> 48) & SIGN_MASK) | CANONICAL_NAN |
                                              ((u >> 42) & 0x1FF));
  return F16{select(x != x, nan, r.bits)};
}

// IEEE less-than decided on the patterns: false with a NaN, -0 equals +0.
constexpr bool lt(F16 p, F16 q) {
  if (is_nan(p) || is_nan(q)) return false;
  const bool ps = (p.bits & SIGN_MASK) != 0;
  const bool qs = (q.bits & SIGN_MASK) != 0;
  if (!ps && !qs) return p.bits < q.bits;
  if (!ps && qs) return false;
  if (ps && !qs) return ((p.bits | q.bits) & 0x7FFF) != 0;
  return p.bits > q.bits;
}

// The result of a single-precision step on f16 inputs: a NaN input comes back
// quieted (the first operand's first), a NaN made from non-NaN inputs is the
// canonical one whatever the processor's default NaN is.
inline F16 settle(float r, F16 a) {
  std::uint16_t h = narrow(r).bits;
  h = select(r != r, CANONICAL_NAN, h);
  return F16{select(is_nan(a), quieted(a).bits, h)};
}
inline F16 settle(float r, F16 a, F16 b) {
  const F16 h = settle(r, b);
  return F16{select(is_nan(a), quieted(a).bits, h.bits)};
}

inline F16 add(F16 a, F16 b) { return settle(widen(a) + widen(b), a, b); }
inline F16 sub(F16 a, F16 b) { return settle(widen(a) - widen(b), a, b); }
inline F16 mul(F16 a, F16 b) { return settle(widen(a) * widen(b), a, b); }
inline F16 div(F16 a, F16 b) { return settle(widen(a) / widen(b), a, b); }

// Halfway cases away from zero.
inline F16 round(F16 x) { return settle(std::round(widen(x)), x); }
inline F16 ceil(F16 x) { return settle(std::ceil(widen(x)), x); }
inline F16 floor(F16 x) { return settle(std::floor(widen(x)), x); }

inline F16 sign(F16 x) {
  const auto one = static_cast<std::uint16_t>((x.bits & SIGN_MASK) | ONE);
  return F16{select(is_nan(x), CANONICAL_NAN, one)};
}
inline F16 abs(F16 x) {
  const auto mag = static_cast<std::uint16_t>(x.bits & 0x7FFF);
  return F16{select(is_nan(x), static_cast<std::uint16_t>(mag | QUIET_BIT), mag)};
}

// Clamp with both bounds on the patterns; a NaN element passes unchanged
// (not quieted) and a NaN bound never limits.
constexpr F16 clamp(F16 x, F16 lo, F16 hi) {
  if (is_nan(x)) return x;
  if (lt(x, lo)) return lo;
  if (lt(hi, x)) return hi;
  return x;
}

}  // namespace qel::util::half
