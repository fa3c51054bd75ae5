// Floating-point class tests on the bit patterns: the sign never matters,
// signalling and quiet NaNs alike are NaN, and for every pattern exactly one
// of is_nan, is_infinite and is_finite holds. Integer compares on the
// magnitude, so a lane of them vectorises and f16 needs no widening.
#pragma once

#include <bit>
#include <cstdint>

#include "util/half.hpp"

namespace qel::ops::kernel::float_class {

using util::half::F16;

// The magnitude (all bits but the sign) and the pattern of +infinity.
template <typename T>
struct Pattern;
template <>
struct Pattern<F16> {
  static std::uint16_t magnitude(F16 x) { return static_cast<std::uint16_t>(x.bits & 0x7FFFu); }
  static constexpr std::uint16_t INF = 0x7C00u;
};
template <>
struct Pattern<float> {
  static std::uint32_t magnitude(float x) { return std::bit_cast<std::uint32_t>(x) & 0x7FFFFFFFu; }
  static constexpr std::uint32_t INF = 0x7F800000u;
};
template <>
struct Pattern<double> {
  static std::uint64_t magnitude(double x) {
    return std::bit_cast<std::uint64_t>(x) & 0x7FFFFFFFFFFFFFFFull;
  }
  static constexpr std::uint64_t INF = 0x7FF0000000000000ull;
};

struct IsNan {
  template <typename T>
  bool apply(T x) const { return Pattern<T>::magnitude(x) > Pattern<T>::INF; }
};

struct IsInfinite {
  template <typename T>
  bool apply(T x) const { return Pattern<T>::magnitude(x) == Pattern<T>::INF; }
};

// Below +infinity in magnitude: the exponent field is not all ones.
struct IsFinite {
  template <typename T>
  bool apply(T x) const { return Pattern<T>::magnitude(x) < Pattern<T>::INF; }
};

}  // namespace qel::ops::kernel::float_class
