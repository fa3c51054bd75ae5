// Mean: f64 output for every real input, complex128 for complex input.
//
// Float and complex inputs fold exactly as the sum does (one f64 addition per
// element in the engine's order, from +0.0, in the output slot) and are
// divided once, at the finish, by the element count; complex parts are
// divided separately, never by a complex division.
//
// Integer and bool inputs sum exactly in 128 bits, in a record buffer, so a
// mean never wraps: mean(u64 [2^63, 2^63]) is 2^63 and mean(i64 [2^63 - 1,
// 1]) is 2^62. The sum is rounded to f64 once (to nearest, ties to even) and
// divided by the count. Whenever the sum fits in 64 bits this is bit for bit
// the 64-bit sum converted and divided.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "ops/reduction/sum.hpp"

namespace qel::ops::reduction {

namespace detail {

using u128 = unsigned __int128;

constexpr bool is_int_or_bool(DtypeScalarKind k) {
  using enum DtypeScalarKind;
  return k != F16 && k != F32 && k != F64 && k != ComplexF32 && k != ComplexF64;
}

constexpr bool is_signed_int(DtypeScalarKind k) {
  using enum DtypeScalarKind;
  return k == I8 || k == I16 || k == I32 || k == I64;
}

// An integer element as the 128 bits it adds (sign- or zero-extended).
template <DtypeScalarKind K>
inline u128 to_u128_bits(element::storage_t<K> x) {
  if constexpr (is_signed_int(K)) {
    return static_cast<u128>(static_cast<__int128>(static_cast<std::int64_t>(to_u64_bits<K>(x))));
  } else {
    return static_cast<u128>(to_u64_bits<K>(x));
  }
}

// The magnitude m (below 2^128) rounded once to f64, to nearest with ties to
// even: the top 64 significant bits with every lower bit folded into a
// sticky bit convert with the same rounding, and the scaling is exact.
inline double u128_to_f64(u128 m) {
  const auto hi = static_cast<std::uint64_t>(m >> 64);
  if (hi == 0) return static_cast<double>(static_cast<std::uint64_t>(m));
  const int shift = 64 - std::countl_zero(hi);  // 1..64
  const u128 low_mask = (u128{1} << shift) - 1;
  const auto top = static_cast<std::uint64_t>(m >> shift) | ((m & low_mask) != 0 ? 1u : 0u);
  return std::ldexp(static_cast<double>(top), shift);
}

// A wrapped 128-bit sum as its value: signed inputs read it as two's
// complement, unsigned and bool inputs as unsigned.
template <bool Signed>
inline double sum_to_f64(u128 s) {
  if constexpr (Signed) {
    const auto v = static_cast<__int128>(s);
    if (v >= INT64_MIN && v <= INT64_MAX) return static_cast<double>(static_cast<std::int64_t>(v));
    return v < 0 ? -u128_to_f64(u128{0} - s) : u128_to_f64(s);
  } else {
    return u128_to_f64(s);
  }
}

}  // namespace detail

// Float and complex inputs: the sum's fold, divided once at the finish.
template <DtypeScalarKind K>
struct MeanFloatPolicy : SumPolicy<K> {
  using Base = SumPolicy<K>;
  using typename Base::Acc;
  using typename Base::Out;
  static constexpr bool empty_axes = false;
  static constexpr bool trivial_finalize = false;
  static constexpr bool reorderable = false;

  Out finalize(const Acc& acc, std::uint64_t count) const {
    const auto n = static_cast<double>(count);
    if constexpr (Base::out_kind == DtypeScalarKind::ComplexF64) {
      return {acc.re / n, acc.im / n};
    } else {
      return acc / n;
    }
  }
};

// Integer and bool inputs: an exact 128-bit sum in the record buffer.
template <DtypeScalarKind K>
struct MeanIntPolicy {
  static constexpr DtypeScalarKind in_kind = K;
  static constexpr DtypeScalarKind out_kind = DtypeScalarKind::F64;
  using In = element::storage_t<K>;
  using Out = double;
  using Acc = detail::u128;
  static constexpr bool state_in_output = false;
  static constexpr bool empty_axes = false;
  static constexpr bool trivial_finalize = false;
  static constexpr bool reorderable = true;

  Out identity() const { return 0.0; }

  Acc start(In x, std::uint64_t) const { return detail::to_u128_bits<K>(x); }

  void accumulate(Acc& acc, In x, std::uint64_t) const { acc += detail::to_u128_bits<K>(x); }

  // Narrow elements add into 64 bits first (exact for up to 2^24 elements
  // of at most 32 bits), which vectorises; 64-bit elements add into 128.
  void fold_run(Acc& acc, const In* x, std::size_t n, std::uint64_t) const {
    if constexpr (sizeof(In) <= 4) {
      constexpr std::size_t STEP = std::size_t{1} << 24;
      for (std::size_t i = 0; i < n; i += STEP) {
        const std::size_t e = n - i < STEP ? n : i + STEP;
        std::uint64_t s = 0;
        for (std::size_t j = i; j < e; ++j) s += detail::to_u64_bits<K>(x[j]);
        if constexpr (detail::is_signed_int(K)) {
          acc += static_cast<detail::u128>(static_cast<__int128>(static_cast<std::int64_t>(s)));
        } else {
          acc += s;
        }
      }
    } else {
      for (std::size_t i = 0; i < n; ++i) acc += detail::to_u128_bits<K>(x[i]);
    }
  }

  Out finalize(const Acc& acc, std::uint64_t count) const {
    return detail::sum_to_f64<detail::is_signed_int(K)>(acc) / static_cast<double>(count);
  }
};

template <DtypeScalarKind K>
using MeanPolicy = std::conditional_t<detail::is_int_or_bool(K), MeanIntPolicy<K>, MeanFloatPolicy<K>>;

#define QEL_MEAN_INT_EXTERN(K) QEL_REDUCTION_EXTERN(MeanIntPolicy<DtypeScalarKind::K>);
#define QEL_MEAN_FLOAT_EXTERN(K) QEL_REDUCTION_EXTERN(MeanFloatPolicy<DtypeScalarKind::K>);
QEL_LOGIC_KINDS(QEL_MEAN_INT_EXTERN)
QEL_INEXACT_KINDS(QEL_MEAN_FLOAT_EXTERN)
#undef QEL_MEAN_INT_EXTERN
#undef QEL_MEAN_FLOAT_EXTERN

}  // namespace qel::ops::reduction
