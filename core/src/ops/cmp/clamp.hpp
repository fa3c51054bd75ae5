// Clamp: the bounds given as scalars, converted once to the array's element
// type, and one of three one-operand nodes (lower bound, upper bound, both)
// holding them; the element rules are those of kernel/math.hpp, and on bool
// those below (bytes true when non-zero).
//
// A bound converts to T by the casts' element rules, except that an integer
// bound saturates at T's range as a float bound does (300 on u8 is 255, -1
// is 0, 2^63 on i64 is 2^63 - 1), rather than keeping its low bits.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "ops/common/dispatch.hpp"
#include "ops/common/operand.hpp"
#include "ops/element.hpp"
#include "ops/into_type.hpp"
#include "ops/kernel/convert.hpp"
#include "ops/kernel/math.hpp"
#include "ops/op1.hpp"
#include "storage/any.hpp"
#include "util/half.hpp"

namespace qel::ops::cmp::clamp {

using common::operand::Scalar;
using dtype::DtypeScalarKind;
using into_type::View;
using storage::any::ArrayStorageAny;
using util::half::F16;

inline constexpr std::string_view COMPLEX_LIMITS_MSG =
    "clamp does not support complex limits; pass a real-valued min and max";
inline constexpr std::string_view LIMITS_ORDER_MSG = "min must be less than or equal to max";

// The extra arguments of the clamp dispatch; an absent bound is None or
// omitted.
struct ClampArgs {
  std::optional<Scalar> min;
  std::optional<Scalar> max;
};

template <DtypeScalarKind K>
using T = element::native_t<K>;

namespace detail {

template <typename I, typename V>
constexpr I saturate(V v) {
  if (std::cmp_less(v, std::numeric_limits<I>::min())) return std::numeric_limits<I>::min();
  if (std::cmp_greater(v, std::numeric_limits<I>::max())) return std::numeric_limits<I>::max();
  return static_cast<I>(v);
}

// One real scalar (bool, u64, i64 or f64 value) as an element of type E: an
// integer bound of an integer E saturates; everything else follows the
// casts' element rule (floats truncated toward zero and saturated for
// integers, NaN giving 0; true when non-zero for bool; one rounding to a
// float's precision, f16 through f32).
template <typename E>
struct BoundOf {
  template <typename V>
  E operator()(V v) const {
    if constexpr (kernel::convert::Int<E> && kernel::convert::Int<V>) return saturate<E>(v);
    else return kernel::convert::convert<E>(v);
  }
};

}  // namespace detail

// `bound` as an element of kind K, or nothing for a complex bound.
template <DtypeScalarKind K>
std::optional<T<K>> convert_clamp_bound(const Scalar& bound) {
  if (std::holds_alternative<Scalar::Complex>(bound.value)) return std::nullopt;
  return std::visit(
      [](const auto& v) -> std::optional<T<K>> {
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, Scalar::Complex>) return std::nullopt;
        else return detail::BoundOf<T<K>>{}(v);
      },
      bound.value);
}

// Whether min <= max in K's order: signed or unsigned for integers, false <
// true for bool, IEEE for floats (a NaN bound fails, -0.0 equals +0.0).
template <DtypeScalarKind K>
bool bounds_ordered(T<K> lo, T<K> hi) {
  if constexpr (K == DtypeScalarKind::F16) {
    return !util::half::is_nan(lo) && !util::half::is_nan(hi) && !util::half::lt(hi, lo);
  } else {
    return lo <= hi;
  }
}

// Bool elements arrive as bytes, true when non-zero; the bounds are bools.
struct BoolClampLo {
  bool lo;
  bool apply(std::uint8_t x) const { return (x != 0) | lo; }
};
struct BoolClampHi {
  bool hi;
  bool apply(std::uint8_t x) const { return (x != 0) & hi; }
};
struct BoolClamp {
  bool lo;
  bool hi;
  bool apply(std::uint8_t x) const {
    const bool t = x != 0;
    return t < lo ? lo : (t > hi ? hi : t);
  }
};

template <DtypeScalarKind K>
using LowerKernel = std::conditional_t<K == DtypeScalarKind::Bool, BoolClampLo, kernel::math::ClampLo<T<K>>>;
template <DtypeScalarKind K>
using UpperKernel = std::conditional_t<K == DtypeScalarKind::Bool, BoolClampHi, kernel::math::ClampHi<T<K>>>;
template <DtypeScalarKind K>
using BothKernel = std::conditional_t<K == DtypeScalarKind::Bool, BoolClamp, kernel::math::Clamp<T<K>>>;

// The three node kinds: a one-operand node whose kernel holds the bound(s).
template <DtypeScalarKind K>
using ClampLower = op1::Op1<K, K, LowerKernel<K>>;
template <DtypeScalarKind K>
using ClampUpper = op1::Op1<K, K, UpperKernel<K>>;
template <DtypeScalarKind K>
using ClampBoth = op1::Op1<K, K, BothKernel<K>>;

// The node for the bounds present (at least one; with both, min <= max as
// `bounds_ordered` tests it), as a new handle. One instance per element
// kind: bool, the eight integer kinds, f16, f32, f64.
template <DtypeScalarKind K>
ArrayStorageAny clamp_node(View<K> source, std::optional<T<K>> lo, std::optional<T<K>> hi);

using ClampTable = common::dispatch::OpDescriptor<1, ClampArgs>;

// The clamp table: one entry per kind of bool, the eight integer kinds, f16,
// f32 and f64, in that order, none cast. An entry converts the bounds present
// to its kind, min first (a complex bound is refused: InvalidType with
// COMPLEX_LIMITS_MSG), tests their order when both are present (InvalidValue
// with LIMITS_ORDER_MSG), then builds the node. At least one bound must be
// present.
extern const common::dispatch::LazyTable<ClampTable> DISPATCH_TABLE;

}  // namespace qel::ops::cmp::clamp
