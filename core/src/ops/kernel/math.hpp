// Element routines of the unary math operations, minimum, maximum and clamp.
// f32 work stays in single precision: the C library is called in the
// element's own precision. f16 goes through util::half.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "ops/kernel/arith.hpp"
#include "ops/kernel/convert.hpp"
#include "util/complex.hpp"
#include "util/half.hpp"

namespace qel::ops::kernel::math {

using arith::Bits;
using arith::canonical_nan;
using arith::SIGN_BIT;
using convert::Float;
using convert::Int;
using util::complex::Complex;
using util::half::F16;

// A library function of one argument in the element's precision; f16 narrows
// whatever binary32 value the library returns.
#define QEL_LIBM_KERNEL(Name, fn)                                                          \
  struct Name {                                                                          \
    float apply(float x) const { return std::fn(x); }                                    \
    double apply(double x) const { return std::fn(x); }                                  \
    F16 apply(F16 x) const { return util::half::narrow(std::fn(util::half::widen(x))); } \
  };

QEL_LIBM_KERNEL(Sin, sin)
QEL_LIBM_KERNEL(Cos, cos)
QEL_LIBM_KERNEL(Tan, tan)
QEL_LIBM_KERNEL(Asin, asin)
QEL_LIBM_KERNEL(Acos, acos)
QEL_LIBM_KERNEL(Atan, atan)
QEL_LIBM_KERNEL(Exp, exp)
QEL_LIBM_KERNEL(Ln, log)

#undef QEL_LIBM_KERNEL

// Logarithm with a base: ln(x) times a factor held in the element type, a
// product and never a quotient.
template <typename T>
struct LogBase {
  T factor;
  T apply(T x) const {
    if constexpr (std::is_same_v<T, F16>) return util::half::mul(Ln{}.apply(x), factor);
    else return arith::fmul(Ln{}.apply(x), factor);
  }
};

// The processor's IEEE root in the element's precision. f16 narrows the
// binary32 root as it comes, so the root of a negative half is the NaN the
// processor makes (0xFE00 on x86), not a chosen one.
struct Sqrt {
  template <Float T>
  T apply(T x) const { return std::sqrt(x); }
  F16 apply(F16 x) const { return util::half::narrow(std::sqrt(util::half::widen(x))); }
};

// Rounding to an integral value in a fixed direction, correctly rounded in
// the element's precision. The C library hands a signalling NaN back as it
// is; these operations quiet it, keeping sign and payload. f16 goes through
// single precision (util::half), where every integral result is exact.
#define QEL_ROUNDING_KERNEL(Name, fn)                                          \
  struct Name {                                                                \
    template <Float T>                                                         \
    T apply(T x) const {                                                       \
      const T r = std::fn(x);                                                  \
      return x != x ? arith::quieted(x) : r;                                   \
    }                                                                          \
    F16 apply(F16 x) const { return util::half::fn(x); }                       \
  };

QEL_ROUNDING_KERNEL(Floor, floor)
QEL_ROUNDING_KERNEL(Ceil, ceil)
// Halfway cases away from zero, computed from x itself (never floor(x + 0.5));
// a zero result keeps the sign of x.
QEL_ROUNDING_KERNEL(Round, round)

#undef QEL_ROUNDING_KERNEL

struct Square {
  template <Int T>
  T apply(T x) const { return arith::wrapping_mul(x, x); }
  template <Float T>
  T apply(T x) const { return x * x; }
  F16 apply(F16 x) const { return util::half::mul(x, x); }
  template <Float T>
  Complex<T> apply(Complex<T> x) const { return arith::csquare(x); }
};

// The sign bit flipped, zeros and NaN included.
struct Neg {
  template <Int T>
    requires std::is_signed_v<T>
  T apply(T x) const { return arith::wrapping_neg(x); }
  template <Float T>
  T apply(T x) const { return std::bit_cast<T>(static_cast<Bits<T>>(std::bit_cast<Bits<T>>(x) ^ SIGN_BIT<T>)); }
  // f16 on its pattern, without going through single precision.
  F16 apply(F16 x) const { return F16{static_cast<std::uint16_t>(x.bits ^ util::half::SIGN_MASK)}; }
  template <Float T>
  Complex<T> apply(Complex<T> x) const { return {apply(x.re), apply(x.im)}; }
};

struct Abs {
  // The larger of x and its wrapping negation: MIN stays MIN.
  template <Int T>
    requires std::is_signed_v<T>
  T apply(T x) const {
    const T n = arith::wrapping_neg(x);
    return x < n ? n : x;
  }
  // The sign bit cleared, a NaN's payload kept.
  template <Float T>
  T apply(T x) const { return std::bit_cast<T>(static_cast<Bits<T>>(std::bit_cast<Bits<T>>(x) & ~SIGN_BIT<T>)); }
  F16 apply(F16 x) const { return util::half::abs(x); }
  float apply(Complex<float> x) const { return std::hypot(x.re, x.im); }
  double apply(Complex<double> x) const { return std::hypot(x.re, x.im); }
};

struct Sign {
  template <Int T>
  T apply(T x) const {
    if constexpr (std::is_signed_v<T>) return static_cast<T>((x > 0) - (x < 0));
    else return static_cast<T>(x != 0);
  }
  // +-1 with the sign of x (zeros and infinities included); NaN gives the
  // canonical NaN.
  template <Float T>
  T apply(T x) const { return x != x ? canonical_nan<T>() : std::copysign(T(1), x); }
  F16 apply(F16 x) const { return util::half::sign(x); }
};

// With a NaN the canonical NaN; of two equal values the pattern AND (max) or
// OR (min) picks +0.0 or -0.0 out of a pair of zeros and is the value itself
// otherwise.
struct Maximum {
  template <typename T>
    requires Int<T> || std::is_same_v<T, bool>
  T apply(T a, T b) const { return a > b ? a : b; }
  template <Float T>
  T apply(T a, T b) const {
    T r = a > b ? a : b;
    r = a == b ? std::bit_cast<T>(static_cast<Bits<T>>(std::bit_cast<Bits<T>>(a) & std::bit_cast<Bits<T>>(b))) : r;
    return ((a != a) | (b != b)) ? canonical_nan<T>() : r;
  }
};

struct Minimum {
  template <typename T>
    requires Int<T> || std::is_same_v<T, bool>
  T apply(T a, T b) const { return a < b ? a : b; }
  template <Float T>
  T apply(T a, T b) const {
    T r = a < b ? a : b;
    r = a == b ? std::bit_cast<T>(static_cast<Bits<T>>(std::bit_cast<Bits<T>>(a) | std::bit_cast<Bits<T>>(b))) : r;
    return ((a != a) | (b != b)) ? canonical_nan<T>() : r;
  }
};

// Clamp: IEEE comparisons (NaN never compares true), so a NaN element or a
// NaN bound passes the element through unchanged. f16 compares patterns.
template <typename T>
struct ClampLo {
  T lo;
  T apply(T x) const {
    if constexpr (std::is_same_v<T, F16>) return util::half::lt(x, lo) ? lo : x;
    else return lo > x ? lo : x;
  }
};

template <typename T>
struct ClampHi {
  T hi;
  T apply(T x) const {
    if constexpr (std::is_same_v<T, F16>) return util::half::lt(hi, x) ? hi : x;
    else return x > hi ? hi : x;
  }
};

// The lower test first: with lo above hi an element below lo gives lo.
template <typename T>
struct Clamp {
  T lo;
  T hi;
  T apply(T x) const {
    if constexpr (std::is_same_v<T, F16>) {
      return util::half::clamp(x, lo, hi);
    } else {
      const T t = x > hi ? hi : x;
      return lo > x ? lo : t;
    }
  }
};

}  // namespace qel::ops::kernel::math
