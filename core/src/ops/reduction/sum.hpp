// Sum: bool and unsigned inputs into u64, signed into i64 (both wrapping),
// f16/f32/f64 into f64 and complex into complex128, one addition per element
// in the engine's order, starting from +0.0 (so a lone -0.0 sums to +0.0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "ops/reduction/engine.hpp"
#include "util/complex.hpp"
#include "util/half.hpp"

namespace qel::ops::reduction {

namespace detail {

// The output kind of sum and product for an input kind.
constexpr DtypeScalarKind widened_kind(DtypeScalarKind k) {
  using enum DtypeScalarKind;
  switch (k) {
    case I8: case I16: case I32: case I64: return I64;
    case U8: case U16: case U32: case U64: case Bool: return U64;
    case F16: case F32: case F64: return F64;
    case ComplexF32: case ComplexF64: return ComplexF64;
  }
  return k;
}

// An element as its f64 value (f16 exactly through f32).
template <typename T>
inline double to_f64(T x) {
  if constexpr (std::is_same_v<T, util::half::F16>) {
    return static_cast<double>(util::half::widen(x));
  } else {
    return static_cast<double>(x);
  }
}

// An integer element as the 64 bits it adds: sign- or zero-extended; a bool
// byte is 1 when non-zero.
template <DtypeScalarKind K>
inline std::uint64_t to_u64_bits(element::storage_t<K> x) {
  if constexpr (K == DtypeScalarKind::Bool) {
    return x != 0 ? 1 : 0;
  } else if constexpr (std::is_signed_v<element::storage_t<K>>) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(x));
  } else {
    return static_cast<std::uint64_t>(x);
  }
}

inline util::complex::ComplexF64 to_c128(util::complex::ComplexF32 x) {
  return {static_cast<double>(x.re), static_cast<double>(x.im)};
}
inline util::complex::ComplexF64 to_c128(util::complex::ComplexF64 x) { return x; }

}  // namespace detail

template <DtypeScalarKind K>
struct SumPolicy {
  static constexpr DtypeScalarKind in_kind = K;
  static constexpr DtypeScalarKind out_kind = detail::widened_kind(K);
  using In = element::storage_t<K>;
  using Out = element::native_t<out_kind>;
  using Acc = Out;
  static constexpr bool state_in_output = true;
  static constexpr bool empty_axes = true;
  static constexpr bool trivial_finalize = true;
  static constexpr bool reorderable = out_kind == DtypeScalarKind::I64 || out_kind == DtypeScalarKind::U64;

  Out identity() const { return Out{}; }

  Acc start(In x, std::uint64_t p) const {
    Acc acc = identity();
    accumulate(acc, x, p);
    return acc;
  }

  void accumulate(Acc& acc, In x, std::uint64_t) const {
    if constexpr (out_kind == DtypeScalarKind::ComplexF64) {
      const auto v = detail::to_c128(x);
      acc.re = acc.re + v.re;
      acc.im = acc.im + v.im;
    } else if constexpr (out_kind == DtypeScalarKind::F64) {
      acc = acc + detail::to_f64(x);
    } else {
      acc = static_cast<Acc>(static_cast<std::uint64_t>(acc) + detail::to_u64_bits<K>(x));
    }
  }

  // Integer sums wrap modulo 2^64, so a run may be added in any grouping:
  // 8- and 16-bit elements (and bools) are first summed in 32 bits over
  // chunks short enough not to overflow, which vectorises.
  void fold_run(Acc& acc, const In* x, std::size_t n, std::uint64_t p) const
    requires(reorderable)
  {
    if constexpr (sizeof(In) <= 2) {
      using Part = std::conditional_t<std::is_signed_v<In>, std::int32_t, std::uint32_t>;
      constexpr std::size_t CHUNK = std::size_t{1} << 15;  // |part| < 2^31
      std::uint64_t total = static_cast<std::uint64_t>(acc);
      for (std::size_t i = 0; i < n; i += CHUNK) {
        const std::size_t m = n - i < CHUNK ? n - i : CHUNK;
        Part part = 0;
        for (std::size_t j = 0; j < m; ++j) {
          if constexpr (K == DtypeScalarKind::Bool) {
            part += x[i + j] != 0 ? 1u : 0u;
          } else {
            part += x[i + j];
          }
        }
        if constexpr (std::is_signed_v<Part>) {
          total += static_cast<std::uint64_t>(static_cast<std::int64_t>(part));
        } else {
          total += part;
        }
      }
      acc = static_cast<Acc>(total);
    } else {
      for (std::size_t i = 0; i < n; ++i) accumulate(acc, x[i], p + i);
    }
  }

  Out finalize(const Acc& acc, std::uint64_t) const { return acc; }
};

#define QEL_SUM_EXTERN(K) QEL_REDUCTION_EXTERN(SumPolicy<DtypeScalarKind::K>);
QEL_ALL_KINDS(QEL_SUM_EXTERN)
#undef QEL_SUM_EXTERN

}  // namespace qel::ops::reduction
