// Element conversions of the cast kernels: one source element in, one target
// element out, defined for every input pattern. Every rule is a select over
// plain operations so that a lane of conversions vectorises.
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "util/complex.hpp"
#include "util/half.hpp"

namespace qel::ops::kernel::convert {

using util::complex::Complex;
using util::complex::is_complex;
using util::half::F16;

template <typename T>
concept Int = std::integral<T> && !std::same_as<T, bool>;
template <typename T>
concept Float = std::same_as<T, float> || std::same_as<T, double>;

namespace detail {
template <typename T>
struct ComponentOf;
template <typename T>
struct ComponentOf<Complex<T>> {
  using type = T;
};

// 2^digits as a float type, exact: the first integer above the range of I.
template <Int I, Float F>
constexpr F range_end() {
  F r = 1;
  for (int i = 0; i < std::numeric_limits<I>::digits; ++i) r *= 2;
  return r;
}
}  // namespace detail

// Float to integer: NaN gives 0, anything else is truncated toward zero and
// saturated at the target's range. The value handed to the hardware convert
// is always inside the range, so no out-of-range conversion ever happens.
template <Int I, Float F>
inline I float_to_int(F x) {
  constexpr F lo = static_cast<F>(std::numeric_limits<I>::min());  // 0 or -2^(w-1), exact
  constexpr F end = detail::range_end<I, F>();
  F c = x == x ? x : F(0);
  const bool above = c >= end;
  c = c < lo ? lo : c;
  c = above ? F(0) : c;
  const I r = static_cast<I>(c);
  return above ? std::numeric_limits<I>::max() : r;
}

// The conversion of one element of type From to type To.
template <typename To, typename From>
inline To convert(From x) {
  if constexpr (std::is_same_v<To, From>) {
    return x;
  } else if constexpr (std::is_same_v<To, bool>) {
    // Non-zero test; NaN and subnormals count as non-zero, -0.0 as zero.
    if constexpr (std::is_same_v<From, F16>) {
      return (x.bits & 0x7FFF) != 0;
    } else if constexpr (is_complex<From>) {
      return (x.re != 0) | (x.im != 0);
    } else {
      return x != 0;
    }
  } else if constexpr (is_complex<From>) {
    static_assert(is_complex<To>, "a complex element converts only to complex or bool");
    using C = typename detail::ComponentOf<To>::type;
    return To{static_cast<C>(x.re), static_cast<C>(x.im)};
  } else if constexpr (is_complex<To>) {
    // The real part by the real rules, the imaginary part +0.0 always.
    using C = typename detail::ComponentOf<To>::type;
    return To{convert<C>(x), C(0)};
  } else if constexpr (std::is_same_v<From, bool>) {
    if constexpr (std::is_same_v<To, F16>) {
      return F16{x ? util::half::ONE : std::uint16_t{0}};
    } else {
      return static_cast<To>(x ? 1 : 0);
    }
  } else if constexpr (std::is_same_v<From, F16>) {
    // The widening is exact; from there the f32 rules apply (an f16 NaN
    // reaches f64 with its fraction bits at the top, quiet).
    return convert<To>(util::half::widen(x));
  } else if constexpr (std::is_same_v<To, F16>) {
    if constexpr (std::is_same_v<From, double>) {
      return util::half::narrow_f64(x);
    } else {
      // Integers round once to binary32 (exactly below 2^24; above that
      // everything is beyond the f16 range anyway), then narrow.
      return util::half::narrow(static_cast<float>(x));
    }
  } else if constexpr (Float<From> && Int<To>) {
    return float_to_int<To>(x);
  } else {
    // Integer to integer (sign- or zero-extend, or keep the low bits),
    // integer to float (one rounding, 64-bit sources included) and float to
    // float: the language's conversions are exactly these.
    return static_cast<To>(x);
  }
}

// The cast kernel's routine for target type To.
template <typename To>
struct Convert {
  template <typename From>
  To apply(From x) const {
    return convert<To>(x);
  }
};

}  // namespace qel::ops::kernel::convert
