// Element routines of the binary arithmetic operations (add, subtract,
// multiply, divide, floor_divide, power) and the complex forms written out by
// formula. Integer results wrap (computed in unsigned types); floats are one
// IEEE operation each, rounded on its own.
#pragma once

#include <bit>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "ops/kernel/convert.hpp"
#include "util/complex.hpp"
#include "util/half.hpp"
#include "util/select.hpp"

namespace qel::ops::kernel::arith {

using convert::Float;
using convert::Int;
using util::complex::Complex;
using util::half::F16;

inline constexpr const char* DIVIDE_BY_ZERO = "attempt to divide by zero";
inline constexpr const char* DIVIDE_WITH_OVERFLOW = "attempt to divide with overflow";

// Stop the read on an integer division that has no result.
[[noreturn, gnu::cold]] void panic_divide_by_zero();
[[noreturn, gnu::cold]] void panic_divide_with_overflow();

// ---- wrapping integer arithmetic -----------------------------------------

// An unsigned type at least as wide as int, so 8- and 16-bit operands are
// not promoted to a signed int whose product could overflow.
template <Int T>
using Wrap = std::conditional_t<(sizeof(T) < sizeof(unsigned)), unsigned, std::make_unsigned_t<T>>;

template <Int T>
constexpr T wrapping_add(T a, T b) { return static_cast<T>(Wrap<T>(a) + Wrap<T>(b)); }
template <Int T>
constexpr T wrapping_sub(T a, T b) { return static_cast<T>(Wrap<T>(a) - Wrap<T>(b)); }
template <Int T>
constexpr T wrapping_mul(T a, T b) { return static_cast<T>(Wrap<T>(a) * Wrap<T>(b)); }
template <Int T>
constexpr T wrapping_neg(T a) { return static_cast<T>(Wrap<T>(0) - Wrap<T>(a)); }

// ---- floats with a fixed NaN rule ----------------------------------------
//
// The processor returns the NaN of whichever operand the instruction names
// first, and the compiler may swap the operands of + and *; so the NaN of a
// result is chosen here: a NaN first operand wins, then a NaN second operand,
// each quieted. A lane and the tail thus agree on every bit.

template <Float T>
using Bits = std::conditional_t<std::is_same_v<T, float>, std::uint32_t, std::uint64_t>;

template <Float T>
inline constexpr Bits<T> SIGN_BIT = Bits<T>{1} << (sizeof(T) * 8 - 1);
template <Float T>
inline constexpr Bits<T> QUIET_BIT = Bits<T>{1} << (std::numeric_limits<T>::digits - 2);

// The quiet NaN with the sign clear and only the quiet bit set.
template <Float T>
inline T canonical_nan() {
  return std::bit_cast<T>(static_cast<Bits<T>>((~Bits<T>{0} >> 1) & ~(QUIET_BIT<T> - 1)));
}

template <Float T>
inline T quieted(T x) { return std::bit_cast<T>(static_cast<Bits<T>>(std::bit_cast<Bits<T>>(x) | QUIET_BIT<T>)); }

template <Float T>
inline T nan_first(T r, T a, T b) {
  using util::select::select;
  Bits<T> x = std::bit_cast<Bits<T>>(r);
  x = select(b != b, std::bit_cast<Bits<T>>(quieted(b)), x);
  x = select(a != a, std::bit_cast<Bits<T>>(quieted(a)), x);
  return std::bit_cast<T>(x);
}

template <Float T>
inline T fadd(T a, T b) { return nan_first(a + b, a, b); }
template <Float T>
inline T fsub(T a, T b) { return nan_first(a - b, a, b); }
template <Float T>
inline T fmul(T a, T b) { return nan_first(a * b, a, b); }
template <Float T>
inline T fdiv(T a, T b) { return nan_first(a / b, a, b); }

// ---- complex by formula ----------------------------------------------------

template <Float T>
inline Complex<T> cadd(Complex<T> a, Complex<T> b) { return {fadd(a.re, b.re), fadd(a.im, b.im)}; }
template <Float T>
inline Complex<T> csub(Complex<T> a, Complex<T> b) { return {fsub(a.re, b.re), fsub(a.im, b.im)}; }
// Four rounded products, then one rounded subtraction and one addition.
template <Float T>
inline Complex<T> cmul(Complex<T> a, Complex<T> b) {
  return {fsub(fmul(a.re, b.re), fmul(a.im, b.im)), fadd(fmul(a.re, b.im), fmul(a.im, b.re))};
}
// Unscaled: d may overflow to infinity; (0, 0) gives (NaN, NaN).
template <Float T>
inline Complex<T> cdiv(Complex<T> a, Complex<T> b) {
  const T d = fadd(fmul(b.re, b.re), fmul(b.im, b.im));
  return {fdiv(fadd(fmul(a.re, b.re), fmul(a.im, b.im)), d),
          fdiv(fsub(fmul(a.im, b.re), fmul(a.re, b.im)), d)};
}
template <Float T>
inline Complex<T> csquare(Complex<T> x) {
  const T p = fmul(x.re, x.im);
  return {fsub(fmul(x.re, x.re), fmul(x.im, x.im)), fadd(p, p)};
}

// ---- powers ----------------------------------------------------------------

// Square-and-multiply with wrapping products; e = 0 gives 1, 0^0 included.
template <Int T, std::unsigned_integral E>
constexpr T int_pow(T a, E e) {
  if (e == 0) return T{1};
  T acc = 1;
  T base = a;
  for (;;) {
    if (e & 1) {
      acc = wrapping_mul(acc, base);
      if (e == 1) return acc;
    }
    e /= 2;
    base = wrapping_mul(base, base);
  }
}

// Repeated squaring in the base's precision, one reciprocal for a negative
// exponent; e = 0 gives 1 for every base, NaN included.
template <Float T>
inline T float_powi(T a, std::int32_t e) {
  std::uint32_t n = e < 0 ? 0u - static_cast<std::uint32_t>(e) : static_cast<std::uint32_t>(e);
  T r = (n & 1) ? a : T(1);
  for (n /= 2; n != 0; n /= 2) {
    a = a * a;
    if (n & 1) r = fmul(r, a);
  }
  return e < 0 ? T(1) / r : r;
}

// ---- element kernels ------------------------------------------------------

struct Add {
  // The plain IEEE operation: equal to `apply` unless the result is a NaN.
  template <Float T>
  T fast(T a, T b) const { return a + b; }
  template <Int T>
  T apply(T a, T b) const { return wrapping_add(a, b); }
  template <Float T>
  T apply(T a, T b) const { return fadd(a, b); }
  F16 apply(F16 a, F16 b) const { return util::half::add(a, b); }
  template <Float T>
  Complex<T> apply(Complex<T> a, Complex<T> b) const { return cadd(a, b); }
};

struct Sub {
  // The plain IEEE operation: equal to `apply` unless the result is a NaN.
  template <Float T>
  T fast(T a, T b) const { return a - b; }
  template <Int T>
  T apply(T a, T b) const { return wrapping_sub(a, b); }
  template <Float T>
  T apply(T a, T b) const { return fsub(a, b); }
  F16 apply(F16 a, F16 b) const { return util::half::sub(a, b); }
  template <Float T>
  Complex<T> apply(Complex<T> a, Complex<T> b) const { return csub(a, b); }
};

struct Mul {
  // The plain IEEE operation: equal to `apply` unless the result is a NaN.
  template <Float T>
  T fast(T a, T b) const { return a * b; }
  template <Int T>
  T apply(T a, T b) const { return wrapping_mul(a, b); }
  template <Float T>
  T apply(T a, T b) const { return fmul(a, b); }
  F16 apply(F16 a, F16 b) const { return util::half::mul(a, b); }
  template <Float T>
  Complex<T> apply(Complex<T> a, Complex<T> b) const { return cmul(a, b); }
};

// Integer floor_divide: the quotient truncated toward zero. The lane driver
// runs `check` on every element before any quotient, so a zero divisor or
// MIN / -1 stops the read before the processor could trap on it.
struct FloorDiv {
  template <Int T>
  static constexpr bool overflows(T a, T b) {
    if constexpr (std::is_signed_v<T>) return a == std::numeric_limits<T>::min() && b == T(-1);
    return false;
  }
  template <Int T>
  void check(T a, T b) const {
    if (b == 0) panic_divide_by_zero();
    if (overflows(a, b)) panic_divide_with_overflow();
  }
  // Safe on its own too: an unchecked bad pair divides by 1.
  template <Int T>
  T apply(T a, T b) const {
    const T d = (b == 0 || overflows(a, b)) ? T(1) : b;
    return static_cast<T>(a / d);
  }
};

// Division: true division of the float and complex types, floor_divide
// (FloorDiv) of the integer types.
struct Div {
  template <Float T>
  T fast(T a, T b) const { return a / b; }
  template <Float T>
  T apply(T a, T b) const { return fdiv(a, b); }
  F16 apply(F16 a, F16 b) const { return util::half::div(a, b); }
  template <Float T>
  Complex<T> apply(Complex<T> a, Complex<T> b) const { return cdiv(a, b); }
  template <Int T>
  void check(T a, T b) const { FloorDiv{}.check(a, b); }
  template <Int T>
  T apply(T a, T b) const { return FloorDiv{}.apply(a, b); }
};

struct Pow {
  template <Int T, std::unsigned_integral E>
  T apply(T a, E e) const { return int_pow(a, e); }
  template <Float T>
  T apply(T a, std::int32_t e) const { return float_powi(a, e); }
  float apply(float a, float b) const { return std::pow(a, b); }
  double apply(double a, double b) const { return std::pow(a, b); }
};

template <Float T>
struct Real {
  T apply(Complex<T> x) const { return x.re; }
};

template <Float T>
struct Imag {
  T apply(Complex<T> x) const { return x.im; }
};

}  // namespace qel::ops::kernel::arith
