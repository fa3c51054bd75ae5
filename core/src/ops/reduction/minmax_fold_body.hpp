// The bodies of the folds declared in minmax_fold.hpp. They are always
// inlined into the baseline and the AVX2 entry points, so each instruction
// set compiles its own copy and no out-of-line copy exists to be shared.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "ops/reduction/minmax_fold.hpp"
#include "ops/reduction/order.hpp"

namespace qel::ops::reduction::minmax_fold::body {

using order::before;
using order::pick;

// How an element is stored (S) and read: bool bytes become 0 or 1.
template <typename T>
struct Elem {
  using S = T;
  static constexpr S load(S x) { return x; }
};
template <>
struct Elem<Truth> {
  using S = std::uint8_t;
  static constexpr S load(S x) { return order::truth(x); }
};

template <typename T>
using storage_t = typename Elem<T>::S;

// Whether a min/max value is free of the combination order (everything but
// f16, whose zero result keeps the sign of the first zero).
template <typename T>
inline constexpr bool ORDER_FREE = !std::is_same_v<T, F16>;

// Elements per 128-byte lane.
template <typename T>
inline constexpr std::size_t LANE = 128 / sizeof(T);

#define QEL_FOLD_INLINE [[gnu::always_inline]] inline

// c ? a : b, on the bits for f16, so the choice stays a vector blend.
template <typename S>
QEL_FOLD_INLINE S choose(bool c, S a, S b) {
  if constexpr (std::is_same_v<S, F16>) {
    return F16{static_cast<std::uint16_t>(c ? a.bits : b.bits)};
  } else {
    return c ? a : b;
  }
}

template <Direction D, typename T>
QEL_FOLD_INLINE void fold_row(T* acc_, const T* row_, std::size_t n) {
  using E = Elem<T>;
  using S = storage_t<T>;
  S* acc = reinterpret_cast<S*>(acc_);
  const S* row = reinterpret_cast<const S*>(row_);
  std::size_t j = 0;
  {
    // Every slot meets its own element, so the lanes keep each slot's order
    // (f16 included). Through local lanes, so the compiler need not prove
    // acc and row apart.
    constexpr std::size_t N = LANE<S>;
    for (; j + N <= n; j += N) {
      S a[N], x[N];
      std::memcpy(a, acc + j, sizeof a);
      std::memcpy(x, row + j, sizeof x);
      for (std::size_t k = 0; k < N; ++k) a[k] = pick<D>(a[k], E::load(x[k]));
      std::memcpy(acc + j, a, sizeof a);
    }
  }
  for (; j < n; ++j) acc[j] = pick<D>(acc[j], E::load(row[j]));
}

template <Direction D, typename T>
QEL_FOLD_INLINE T fold_run(T r_, const T* p_, std::size_t n) {
  using E = Elem<T>;
  using S = storage_t<T>;
  S r = std::bit_cast<S>(r_);
  const S* p = reinterpret_cast<const S*>(p_);
  std::size_t i = 0;
  constexpr std::size_t N = LANE<S>;
  if (n >= 2 * N) {
    // One running value per lane slot; every element still meets r or
    // another element, so a lone NaN cannot pass through unchanged.
    const S r0 = r;
    S lane[N];
    for (std::size_t k = 0; k < N; ++k) lane[k] = E::load(p[k]);
    for (i = N; i + N <= n; i += N) {
      for (std::size_t k = 0; k < N; ++k) lane[k] = pick<D>(lane[k], E::load(p[i + k]));
    }
    for (std::size_t k = 0; k < N; ++k) r = pick<D>(r, lane[k]);
    for (; i < n; ++i) r = pick<D>(r, E::load(p[i]));
    if constexpr (!ORDER_FREE<T>) {
      // f16 keeps the zero met first, which the lanes may have reordered:
      // a zero result takes the sign of the first zero in the walk.
      if ((r.bits & 0x7FFF) == 0) {
        r = r0;
        for (std::size_t j = 0; (r.bits & 0x7FFF) != 0; ++j) r = p[j];
      }
    }
    return std::bit_cast<T>(r);
  }
  for (; i < n; ++i) r = pick<D>(r, E::load(p[i]));
  return std::bit_cast<T>(r);
}

template <Direction D, typename T>
QEL_FOLD_INLINE void arg_fold_row(ArgRecord<T>* rec, const T* row_, std::size_t n, std::uint64_t position) {
  using E = Elem<T>;
  using S = storage_t<T>;
  const S* row = reinterpret_cast<const S*>(row_);
  std::size_t j = 0;
  {
    // Records split into local lanes of bests and indices and merged back;
    // each record still meets only its own element.
    constexpr std::size_t N = 16;
    for (; j + N <= n; j += N) {
      S b[N], x[N];
      std::uint64_t i[N];
      for (std::size_t k = 0; k < N; ++k) {
        b[k] = std::bit_cast<S>(rec[j + k].best);
        i[k] = rec[j + k].index;
      }
      std::memcpy(x, row + j, sizeof x);
      for (std::size_t k = 0; k < N; ++k) {
        const S v = E::load(x[k]);
        const bool c = before<D>(v, b[k]);
        b[k] = choose(c, v, b[k]);
        i[k] = c ? position : i[k];
      }
      for (std::size_t k = 0; k < N; ++k) {
        rec[j + k].best = std::bit_cast<T>(b[k]);
        rec[j + k].index = i[k];
      }
    }
  }
  for (; j < n; ++j) {
    const S v = E::load(row[j]);
    if (before<D>(v, std::bit_cast<S>(rec[j].best))) {
      rec[j].best = std::bit_cast<T>(v);
      rec[j].index = position;
    }
  }
}

template <Direction D, typename T>
QEL_FOLD_INLINE void arg_fold_run(ArgRecord<T>& rec, const T* p_, std::size_t n, std::uint64_t position) {
  using E = Elem<T>;
  using S = storage_t<T>;
  const S* p = reinterpret_cast<const S*>(p_);
  S b = std::bit_cast<S>(rec.best);
  {
    constexpr std::size_t N = LANE<S>;
    if (n >= 2 * N) {
      // The run's extreme against b, NaNs skipped (they never come before
      // anything). Only when it comes strictly before b does the scan move,
      // and then to the first element equal to it.
      S lane[N];
      for (std::size_t k = 0; k < N; ++k) lane[k] = b;
      std::size_t i = 0;
      for (; i + N <= n; i += N) {
        for (std::size_t k = 0; k < N; ++k) {
          const S x = E::load(p[i + k]);
          lane[k] = choose(before<D>(x, lane[k]), x, lane[k]);
        }
      }
      S m = b;
      for (std::size_t k = 0; k < N; ++k) m = choose(before<D>(lane[k], m), lane[k], m);
      for (; i < n; ++i) {
        const S x = E::load(p[i]);
        m = choose(before<D>(x, m), x, m);
      }
      if (!before<D>(m, b)) return;
      std::size_t j = 0;
      while (!order::same(E::load(p[j]), m)) ++j;
      rec.best = std::bit_cast<T>(E::load(p[j]));
      rec.index = position + j;
      return;
    }
  }
  std::uint64_t idx = rec.index;
  for (std::size_t i = 0; i < n; ++i) {
    const S x = E::load(p[i]);
    if (before<D>(x, b)) {
      b = x;
      idx = position + i;
    }
  }
  rec.best = std::bit_cast<T>(b);
  rec.index = idx;
}

#undef QEL_FOLD_INLINE

}  // namespace qel::ops::reduction::minmax_fold::body
