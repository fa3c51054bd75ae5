// Variance and standard deviation: f64 output for every input, complex
// included. One Welford policy serves both; `Root` adds the square root
// where the result is written.
//
// Every element is converted to f64 (f16 exactly through f32, i64/u64
// rounded to nearest) and folded in the engine's order, the k-th element of
// an output element with n = k:
//   delta = x - mean;  mean = mean + delta / n;  m2 = m2 + delta * (x - mean)
// each operation rounded on its own (no fused multiply-add). A complex
// element does the same per part, with m2 += (d_re * e_re + d_im * e_im).
// The running (mean, m2) of each output element lives in the record buffer;
// the output is written only by the final pass, so a failed source read
// leaves the caller's buffer untouched.
//
// The finish: d = count - ddof; the variance is m2 / d when d > 0 or d is
// NaN, else the quiet NaN 0x7FF8000000000000. A variance below zero (an
// overflowing deviation of elements near the f64 limit can drive m2 to
// -inf) becomes +inf: the true variance is then beyond the f64 range.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "ops/reduction/sum.hpp"

namespace qel::ops::reduction {

namespace detail {

struct WelfordRecord {
  double mean;
  double m2;
};

struct ComplexWelfordRecord {
  double mean_re;
  double mean_im;
  double m2;
};

inline constexpr double VARIANCE_NAN = std::bit_cast<double>(std::uint64_t{0x7FF8000000000000});

// An element as the f64 the variance folds: bool 0 or 1 (any non-zero byte
// is true), integers converted, f16 widened exactly through f32.
template <DtypeScalarKind K>
inline double variance_value(element::storage_t<K> x) {
  if constexpr (K == DtypeScalarKind::Bool) {
    return x != 0 ? 1.0 : 0.0;
  } else {
    return to_f64(x);
  }
}

constexpr bool is_complex(DtypeScalarKind k) {
  return k == DtypeScalarKind::ComplexF32 || k == DtypeScalarKind::ComplexF64;
}

}  // namespace detail

template <DtypeScalarKind K, bool Root>
struct VariancePolicy {
  static constexpr DtypeScalarKind in_kind = K;
  static constexpr DtypeScalarKind out_kind = DtypeScalarKind::F64;
  using In = element::storage_t<K>;
  using Out = double;
  using Acc = std::conditional_t<detail::is_complex(K), detail::ComplexWelfordRecord, detail::WelfordRecord>;
  static constexpr bool state_in_output = false;
  static constexpr bool empty_axes = false;
  static constexpr bool trivial_finalize = false;
  static constexpr bool reorderable = false;

  double ddof = 0.0;

  Out identity() const { return 0.0; }

  Acc start(In x, std::uint64_t) const {
    Acc acc{};
    accumulate(acc, x, 0);
    return acc;
  }

  // x is the (p + 1)-th element of its output element.
  void accumulate(Acc& acc, In x, std::uint64_t p) const {
    const auto n = static_cast<double>(p + 1);
    if constexpr (detail::is_complex(K)) {
      const auto v = detail::to_c128(x);
      const double d_re = v.re - acc.mean_re, d_im = v.im - acc.mean_im;
      acc.mean_re = acc.mean_re + d_re / n;
      acc.mean_im = acc.mean_im + d_im / n;
      const double e_re = v.re - acc.mean_re, e_im = v.im - acc.mean_im;
      const double p_re = d_re * e_re, p_im = d_im * e_im;
      const double c = p_re + p_im;
      acc.m2 = acc.m2 + c;
    } else {
      const double v = detail::variance_value<K>(x);
      const double delta = v - acc.mean;
      acc.mean = acc.mean + delta / n;
      const double e = v - acc.mean;
      const double t = delta * e;
      acc.m2 = acc.m2 + t;
    }
  }

  Out finalize(const Acc& acc, std::uint64_t count) const {
    const double d = static_cast<double>(count) - ddof;
    double q = detail::VARIANCE_NAN;
    if (d > 0.0 || std::isnan(d)) {
      q = acc.m2 / d;
      if (q < 0.0) q = INFINITY;
    }
    if constexpr (Root) {
      return std::sqrt(q);
    } else {
      return q;
    }
  }
};

template <DtypeScalarKind K>
using VarPolicy = VariancePolicy<K, false>;
template <DtypeScalarKind K>
using StdPolicy = VariancePolicy<K, true>;

#define QEL_VARIANCE_EXTERN(K)                                  \
  QEL_REDUCTION_EXTERN(VariancePolicy<DtypeScalarKind::K, false>); \
  QEL_REDUCTION_EXTERN(VariancePolicy<DtypeScalarKind::K, true>);
QEL_ALL_KINDS(QEL_VARIANCE_EXTERN)
#undef QEL_VARIANCE_EXTERN

}  // namespace qel::ops::reduction
