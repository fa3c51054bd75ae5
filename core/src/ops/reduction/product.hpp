// Product: integers into 64 bits (wrapping), f16/f32/f64 into f64, complex
// into complex128. The running product starts from the first element itself
// (so a lone -0.0 or inf+0j comes back unchanged) and multiplies every
// further element in, one at a time in the engine's order. An empty reduced
// axis gives 1.
#pragma once

#include "ops/reduction/sum.hpp"

namespace qel::ops::reduction {

template <DtypeScalarKind K>
struct ProductPolicy {
  static_assert(K != DtypeScalarKind::Bool, "product has no bool instance");
  static constexpr DtypeScalarKind in_kind = K;
  static constexpr DtypeScalarKind out_kind = detail::widened_kind(K);
  using In = element::storage_t<K>;
  using Out = element::native_t<out_kind>;
  using Acc = Out;
  static constexpr bool state_in_output = true;
  static constexpr bool empty_axes = true;
  static constexpr bool trivial_finalize = true;
  static constexpr bool reorderable = out_kind == DtypeScalarKind::I64 || out_kind == DtypeScalarKind::U64;

  Out identity() const {
    if constexpr (out_kind == DtypeScalarKind::ComplexF64) {
      return {1.0, 0.0};
    } else {
      return Out{1};
    }
  }

  Acc start(In x, std::uint64_t) const {
    if constexpr (out_kind == DtypeScalarKind::ComplexF64) {
      return detail::to_c128(x);
    } else if constexpr (out_kind == DtypeScalarKind::F64) {
      return detail::to_f64(x);
    } else {
      return static_cast<Acc>(detail::to_u64_bits<K>(x));
    }
  }

  void accumulate(Acc& acc, In x, std::uint64_t) const {
    if constexpr (out_kind == DtypeScalarKind::ComplexF64) {
      // Each product rounded on its own, no fused multiply-add; the running
      // value is the left operand.
      const auto b = detail::to_c128(x);
      const double rr = acc.re * b.re, ii = acc.im * b.im, ri = acc.re * b.im, ir = acc.im * b.re;
      acc = {rr - ii, ri + ir};
    } else if constexpr (out_kind == DtypeScalarKind::F64) {
      acc = acc * detail::to_f64(x);
    } else {
      acc = static_cast<Acc>(static_cast<std::uint64_t>(acc) * detail::to_u64_bits<K>(x));
    }
  }

  Out finalize(const Acc& acc, std::uint64_t) const { return acc; }
};

#define QEL_PRODUCT_EXTERN(K) QEL_REDUCTION_EXTERN(ProductPolicy<DtypeScalarKind::K>);
QEL_NUMBER_KINDS(QEL_PRODUCT_EXTERN)
#undef QEL_PRODUCT_EXTERN

}  // namespace qel::ops::reduction
