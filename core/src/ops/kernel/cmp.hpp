// Element rules of the comparisons (equal, not_equal, less, less_equal,
// greater, greater_equal), of maximum and minimum, and of isclose.
//
// Floats compare by IEEE 754: a NaN is unordered with everything, itself
// included, and -0 equals +0. f16 is decided on its 16-bit patterns through
// `f16_key`, never through single precision; clamp orders f16 the same way.
// Bool elements arrive as their bytes and are true when non-zero; since a byte
// is also a u8 element, bool has routines of its own (`CompareBool`,
// `ExtremeBool`).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "ops/kernel/convert.hpp"
#include "ops/kernel/math.hpp"
#include "util/complex.hpp"
#include "util/half.hpp"

namespace qel::ops::kernel::cmp {

using convert::Float;
using convert::Int;
using util::complex::Complex;
using util::half::F16;

// ---- f16 on its patterns ----------------------------------------------------

// All in 16-bit signed integers, which baseline x86-64 vector code compares
// eight at a time (it has no unsigned 16-bit compare).
constexpr std::int16_t f16_magnitude(F16 h) { return static_cast<std::int16_t>(h.bits & 0x7FFF); }

// True when either pattern is a NaN: one maximum, one compare.
constexpr bool f16_either_nan(F16 a, F16 b) {
  return std::max(f16_magnitude(a), f16_magnitude(b)) > std::int16_t{util::half::EXP_MASK};
}

// A key whose integer order is the IEEE order of the non-NaN values: the
// magnitude, negated when the sign bit is set. Both zeros get 0, and a
// larger negative magnitude gets a smaller key.
constexpr std::int16_t f16_key(F16 h) {
  const std::int16_t m = f16_magnitude(h);
  const std::int16_t sign = static_cast<std::int16_t>(static_cast<std::int16_t>(h.bits) >> 15);  // 0 or -1
  return static_cast<std::int16_t>((m ^ sign) - sign);
}

// ---- the six comparisons ------------------------------------------------------

enum class Rel { Eq, Ne, Lt, Le, Gt, Ge };

template <Rel R, typename T>
constexpr bool holds(T a, T b) {
  if constexpr (R == Rel::Eq) return a == b;
  if constexpr (R == Rel::Ne) return a != b;
  if constexpr (R == Rel::Lt) return a < b;
  if constexpr (R == Rel::Le) return a <= b;
  if constexpr (R == Rel::Gt) return a > b;
  if constexpr (R == Rel::Ge) return a >= b;
}

// One comparison over every element type it has but bool: integers by value
// in their own signedness, floats by IEEE (the operators say exactly that),
// f16 on its keys, complex for (in)equality only, both parts by IEEE.
template <Rel R>
struct Compare {
  template <Int T>
  bool apply(T a, T b) const { return holds<R>(a, b); }
  template <Float T>
  bool apply(T a, T b) const { return holds<R>(a, b); }
  bool apply(F16 a, F16 b) const {
    // With a NaN only not_equal holds.
    const bool nan = f16_either_nan(a, b);
    const bool r = holds<R>(f16_key(a), f16_key(b));
    const bool ordered = !nan;
    return R == Rel::Ne ? (nan | r) : (ordered & r);
  }
  template <Float T>
    requires(R == Rel::Eq || R == Rel::Ne)
  bool apply(Complex<T> a, Complex<T> b) const {
    const bool eq = (a.re == b.re) & (a.im == b.im);
    return R == Rel::Eq ? eq : !eq;
  }
};

using Equal = Compare<Rel::Eq>;
using NotEqual = Compare<Rel::Ne>;
using Less = Compare<Rel::Lt>;
using LessEqual = Compare<Rel::Le>;
using Greater = Compare<Rel::Gt>;
using GreaterEqual = Compare<Rel::Ge>;

// Bool by truth, false before true. Bool data written by qel holds 0 and 1
// only, but arrays from outside may hold any byte; every non-zero byte is
// true (never just its lowest bit), and the result is 0 or 1.
template <Rel R>
struct CompareBool {
  bool apply(std::uint8_t a, std::uint8_t b) const { return holds<R>(a != 0, b != 0); }
};

// ---- maximum and minimum ------------------------------------------------------

// f16: any NaN gives 0x7E00; otherwise the second pattern only when it is
// strictly beyond the first, so a tie (two zeros of either sign) keeps `a`.
template <bool Max>
constexpr F16 f16_extreme(F16 a, F16 b) {
  const bool take_b = Max ? f16_key(b) > f16_key(a) : f16_key(b) < f16_key(a);
  const std::uint16_t r = take_b ? b.bits : a.bits;
  return F16{f16_either_nan(a, b) ? util::half::CANONICAL_NAN : r};
}

// Integers and floats by the rules of kernel/math.hpp (any NaN gives the
// canonical quiet NaN, +0 counts above -0 in either order); f16 on its keys.
template <bool Max>
struct Extreme : std::conditional_t<Max, math::Maximum, math::Minimum> {
  using std::conditional_t<Max, math::Maximum, math::Minimum>::apply;
  F16 apply(F16 a, F16 b) const { return f16_extreme<Max>(a, b); }
};

using Maximum = Extreme<true>;
using Minimum = Extreme<false>;

// Bool: the logical or (Max) and the logical and (Min) of the truths.
template <bool Max>
struct ExtremeBool {
  bool apply(std::uint8_t a, std::uint8_t b) const {
    return Max ? ((a != 0) | (b != 0)) : ((a != 0) & (b != 0));
  }
};

// ---- isclose ------------------------------------------------------------------

// Equal values are close; otherwise a pair with an infinity is not; otherwise
// |x - y| <= atol, or |x - y| <= rtol * max(|x|, |y|). Every comparison with a
// NaN is false, so NaN anywhere (values, difference, tolerances) fails a test.
//
// f32 is written without branches, so a lane of tests vectorises (the
// arithmetic on a pair with an infinity is done, then discarded). f64 keeps
// its branches: baseline x86-64 cannot narrow f64 compare masks to bytes, so
// its lanes stay scalar, where skipping work is what pays.
template <Float T>
inline bool close(T x, T y, T rtol, T atol) {
  const T ax = std::fabs(x);
  const T ay = std::fabs(y);
  if constexpr (std::is_same_v<T, double>) {
    if (x == y) return true;
    if (std::isinf(x) || std::isinf(y)) return false;
    const T d = std::fabs(x - y);
    return d <= atol || d <= std::max(ax, ay) * rtol;
  } else {
    constexpr T inf = std::numeric_limits<T>::infinity();
    const T d = std::fabs(x - y);
    const bool within = (d <= atol) | (d <= std::max(ax, ay) * rtol);
    return (x == y) | ((ax != inf) & (ay != inf) & within);
  }
}

// The same steps on f16: equality and infinity on the patterns; the
// difference and the product computed in f32 and rounded to f16 before they
// are compared.
inline bool close(F16 x, F16 y, F16 rtol, F16 atol) {
  using namespace util::half;
  const bool nan = f16_either_nan(x, y);
  const bool equal = f16_key(x) == f16_key(y);
  // With no NaN, a larger magnitude of 0x7C00 is an infinity.
  const bool inf = std::max(f16_magnitude(x), f16_magnitude(y)) == std::int16_t{EXP_MASK};
  const F16 d{static_cast<std::uint16_t>(f16_magnitude(narrow(widen(x) - widen(y))))};
  const F16 m{static_cast<std::uint16_t>(std::max(f16_magnitude(x), f16_magnitude(y)))};
  const float dw = widen(d);
  const bool within = (dw <= widen(atol)) | (dw <= widen(narrow(widen(m) * widen(rtol))));
  const bool finite = !inf;
  const bool ordered = !nan;
  return ordered & (equal | (finite & within));
}

// The kernel of isclose for element type T, holding the tolerances already in
// T's precision: `rtol` is real; for complex T, `atol` is complex and bounds
// each part on its own.
template <typename T>
struct ApproxEqKernel {
  T rtol;
  T atol;

  bool apply(T x, T y) const { return close(x, y, rtol, atol); }
};

template <Float T>
struct ApproxEqKernel<Complex<T>> {
  T rtol;
  Complex<T> atol;

  // Each part against its own magnitudes; both parts must pass (the
  // imaginary parts are tested whatever the real parts gave: no branch).
  bool apply(Complex<T> x, Complex<T> y) const {
    return close(x.re, y.re, rtol, atol.re) & close(x.im, y.im, rtol, atol.im);
  }
};

}  // namespace qel::ops::kernel::cmp
