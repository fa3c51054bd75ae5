// The element order of min, max, argmin and argmax, written once with the
// direction as a parameter.
//
// `less(a, b)` is the strict order of one element type: integers by value,
// bool as 0 below 1, f32/f64 by IEEE `<` and f16 by the IEEE order decided on
// the bit patterns. It is false whenever either side is a NaN, and +0 and -0
// are equal. `before<D>(a, b)` is "a comes first in direction D": less for
// Min, greater for Max.
//
// argmin/argmax keep a running best and let an element displace it only when
// it comes strictly before (first occurrence wins; a NaN never displaces and
// is never displaced). min/max combine with `pick<D>`, which adds the rules of
// a value result: any NaN gives the canonical quiet NaN, f32/f64 put -0 below
// +0, and f16 keeps the running value on a zero tie.
//
// Bool elements are handled as bytes already reduced to 0 or 1 (`truth`), so
// min of bool is AND and max is OR. Every rule here is a select over plain
// comparisons, so a loop over it vectorises.
#pragma once

#include <bit>
#include <concepts>
#include <cstdint>
#include <type_traits>

#include "util/half.hpp"

namespace qel::ops::reduction::order {

using util::half::F16;

enum class Direction : std::uint8_t { Min, Max };

template <typename T>
concept Float = std::same_as<T, float> || std::same_as<T, double>;

// A bool byte is true when it is non-zero.
constexpr std::uint8_t truth(std::uint8_t byte) { return byte != 0; }

template <Float T>
using bits_t = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;

// The only NaN a min or max makes: sign clear, quiet bit set, payload zero.
template <Float T>
inline constexpr bits_t<T> CANONICAL_NAN = static_cast<bits_t<T>>(sizeof(T) == 4 ? 0x7FC00000u : 0x7FF8000000000000u);

using util::half::is_nan;

template <std::integral T>
constexpr bool less(T a, T b) {
  return a < b;
}
template <Float T>
constexpr bool less(T a, T b) {
  return a < b;
}
// IEEE a < b on two binary16 patterns, without converting them: each
// pattern maps to an integer key that grows with the value (+0 and -0 share
// one), and NaNs compare false. Branch-free, so loops over it vectorise.
constexpr std::int32_t order_key(F16 h) {
  const std::int32_t m = h.bits & 0x7FFF;
  return (h.bits & 0x8000) != 0 ? 0x8000 - m : 0x8000 + m;
}
constexpr bool less(F16 a, F16 b) {
  return !(is_nan(a) | is_nan(b)) & (order_key(a) < order_key(b));
}

// Equal in the order: neither comes first, and neither is a NaN.
template <typename T>
constexpr bool same(T a, T b) {
  return a == b;
}
constexpr bool same(F16 a, F16 b) {
  return !(is_nan(a) | is_nan(b)) & (order_key(a) == order_key(b));
}

template <Direction D, typename T>
constexpr bool before(T a, T b) {
  if constexpr (D == Direction::Min) {
    return less(a, b);
  } else {
    return less(b, a);
  }
}

// min/max of the running value r and one element x.
template <Direction D, std::integral T>
constexpr T pick(T r, T x) {
  return before<D>(x, r) ? x : r;
}

// f32/f64: any NaN gives the canonical NaN; of two equal values, which differ
// only for +0 and -0, Min keeps -0 (OR of the bits) and Max keeps +0 (AND).
// Symmetric in r and x, and associative, so any grouping gives one result.
template <Direction D, Float T>
inline T pick(T r, T x) {
  using U = bits_t<T>;
  const U rb = std::bit_cast<U>(r), xb = std::bit_cast<U>(x);
  const U tie = D == Direction::Min ? (rb | xb) : (rb & xb);
  U res = before<D>(x, r) ? xb : tie;
  res = before<D>(r, x) ? rb : res;
  res = (r != r || x != x) ? CANONICAL_NAN<T> : res;
  return std::bit_cast<T>(res);
}

// f16: any NaN gives 0x7E00; otherwise x replaces r only when it comes
// strictly first, so a zero tie keeps the zero met first.
template <Direction D>
constexpr F16 pick(F16 r, F16 x) {
  std::uint16_t res = before<D>(x, r) ? x.bits : r.bits;
  res = (is_nan(r) | is_nan(x)) ? util::half::CANONICAL_NAN : res;
  return F16{res};
}

}  // namespace qel::ops::reduction::order
