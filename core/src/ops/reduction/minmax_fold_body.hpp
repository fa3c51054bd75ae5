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

// The 32-byte vectors below never cross a call: everything here is inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

// c ? a : b, on the bits for f16, so the choice stays a vector blend.
template <typename S>
QEL_FOLD_INLINE S choose(bool c, S a, S b) {
  if constexpr (std::is_same_v<S, F16>) {
    return F16{static_cast<std::uint16_t>(c ? a.bits : b.bits)};
  } else {
    return c ? a : b;
  }
}

// Vectors of W bytes of elements, for the AVX2 folds of every type but f16:
// four of them are kept in registers. (On the baseline, where the compiler
// would split them, plain 128-byte lanes of elements do better.)
template <typename S, std::size_t W>
struct VecOf;
#define QEL_VEC_OF(S)                                \
  template <>                                        \
  struct VecOf<S, 16> {                              \
    typedef S type __attribute__((vector_size(16))); \
  };                                                 \
  template <>                                        \
  struct VecOf<S, 32> {                              \
    typedef S type __attribute__((vector_size(32))); \
  };
QEL_VEC_OF(std::uint8_t)
QEL_VEC_OF(std::int8_t)
QEL_VEC_OF(std::uint16_t)
QEL_VEC_OF(std::int16_t)
QEL_VEC_OF(std::uint32_t)
QEL_VEC_OF(std::int32_t)
QEL_VEC_OF(std::uint64_t)
QEL_VEC_OF(std::int64_t)
QEL_VEC_OF(float)
QEL_VEC_OF(double)
#undef QEL_VEC_OF
template <typename S, std::size_t W>
using Vec = typename VecOf<S, W>::type;

template <typename E, std::size_t W, typename S>
QEL_FOLD_INLINE Vec<S, W> vload(const S* p) {
  Vec<S, W> v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::is_same_v<E, Elem<Truth>>) v = (Vec<S, W>)(-(v != 0));  // bool bytes as 0 or 1
  return v;
}

// pick<D> on every element of two vectors (order.hpp's rule, as selects).
template <Direction D, typename V>
QEL_FOLD_INLINE V vpick(V r, V x) {
  using S = std::remove_cvref_t<decltype(r[0])>;
  if constexpr (std::is_integral_v<S>) {
    if constexpr (D == Direction::Min) {
      return x < r ? x : r;
    } else {
      return x > r ? x : r;
    }
  } else {
    using M = decltype(r < x);
    const M rb = (M)r, xb = (M)x;
    const M tie = D == Direction::Min ? (rb | xb) : (rb & xb);
    const M x_first = D == Direction::Min ? (x < r) : (x > r);
    const M r_first = D == Direction::Min ? (r < x) : (r > x);
    M res = x_first ? xb : (r_first ? rb : tie);
    const M canonical = M{} + static_cast<std::make_signed_t<order::bits_t<S>>>(order::CANONICAL_NAN<S>);
    res = ((r != r) | (x != x)) ? canonical : res;
    return (V)res;
  }
}

// a, or x where x comes strictly first (NaNs never do).
template <Direction D, typename V>
QEL_FOLD_INLINE V vbetter(V a, V x) {
  if constexpr (D == Direction::Min) {
    return x < a ? x : a;
  } else {
    return x > a ? x : a;
  }
}

template <Direction D>
struct VPick {
  template <typename V>
  QEL_FOLD_INLINE V operator()(V r, V x) const {
    return vpick<D>(r, x);
  }
};
template <Direction D>
struct VBetter {
  template <typename V>
  QEL_FOLD_INLINE V operator()(V a, V x) const {
    return vbetter<D>(a, x);
  }
};

// Folds p[from], ..., p[n-1] (n >= 4 vectors) into four vectors that start
// as `init` (or as the first four vectors' worth, from = 4 per-vector
// elements), whole groups first, then a last group over the final elements,
// which meets some elements twice and changes nothing: the order is
// idempotent. Returns the one value left after combining the vectors'
// elements. Written out, so the four stay in registers.
template <typename E, std::size_t W, typename S, typename VCombine, typename Combine>
QEL_FOLD_INLINE S vec_extreme(const S* p, std::size_t from, std::size_t n, Vec<S, W> init, VCombine vc,
                              Combine sc) {
  constexpr std::size_t V = W / sizeof(S);
  constexpr std::size_t G = 4 * V;
  Vec<S, W> a0 = init, a1 = init, a2 = init, a3 = init;
  if (from == G) {
    a0 = vload<E, W>(p);
    a1 = vload<E, W>(p + V);
    a2 = vload<E, W>(p + 2 * V);
    a3 = vload<E, W>(p + 3 * V);
  }
  std::size_t i = from;
  for (; i + G <= n; i += G) {
    a0 = vc(a0, vload<E, W>(p + i));
    a1 = vc(a1, vload<E, W>(p + i + V));
    a2 = vc(a2, vload<E, W>(p + i + 2 * V));
    a3 = vc(a3, vload<E, W>(p + i + 3 * V));
  }
  if (i < n) {
    const S* q = p + (n - G);
    a0 = vc(a0, vload<E, W>(q));
    a1 = vc(a1, vload<E, W>(q + V));
    a2 = vc(a2, vload<E, W>(q + 2 * V));
    a3 = vc(a3, vload<E, W>(q + 3 * V));
  }
  const Vec<S, W> v = vc(vc(a0, a1), vc(a2, a3));
  S t[V];
  std::memcpy(t, &v, sizeof t);
  for (std::size_t w = V / 2; w > 0; w /= 2) {
    for (std::size_t k = 0; k < w; ++k) t[k] = sc(t[k], t[k + w]);
  }
  return t[0];
}

template <Direction D, typename T, std::size_t W>
QEL_FOLD_INLINE void fold_row(T* acc_, const T* row_, std::size_t n) {
  using E = Elem<T>;
  using S = storage_t<T>;
  S* acc = reinterpret_cast<S*>(acc_);
  const S* row = reinterpret_cast<const S*>(row_);
  std::size_t j = 0;
  if constexpr (ORDER_FREE<T> && W == 32) {
    constexpr std::size_t V = W / sizeof(S);
    for (; j + V <= n; j += V) {
      Vec<S, W> a;
      std::memcpy(&a, acc + j, sizeof a);
      a = vpick<D>(a, vload<E, W>(row + j));
      std::memcpy(acc + j, &a, sizeof a);
    }
  } else {
    // Every slot meets its own element, so the lanes keep each slot's order.
    // Through local lanes, so the compiler need not prove acc and row apart.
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

// Folds p[from], ..., p[n-1] (n >= N) into lane slots, whole lanes first,
// then a last lane over the final N elements, which meets some elements
// twice and changes nothing: the order is idempotent. Then the slots are
// halved down to one.
template <typename E, typename S, std::size_t N, typename Combine>
QEL_FOLD_INLINE S lanes_extreme(const S* p, std::size_t from, std::size_t n, S (&lane)[N], Combine combine) {
  std::size_t i = from;
  for (; i + N <= n; i += N) {
    for (std::size_t k = 0; k < N; ++k) lane[k] = combine(lane[k], E::load(p[i + k]));
  }
  if (i < n) {
    const S* q = p + (n - N);
    for (std::size_t k = 0; k < N; ++k) lane[k] = combine(lane[k], E::load(q[k]));
  }
  for (std::size_t w = N / 2; w > 0; w /= 2) {
    for (std::size_t k = 0; k < w; ++k) lane[k] = combine(lane[k], lane[k + w]);
  }
  return lane[0];
}

template <Direction D, typename T, std::size_t W>
QEL_FOLD_INLINE T fold_run(T r_, const T* p_, std::size_t n) {
  using E = Elem<T>;
  using S = storage_t<T>;
  S r = std::bit_cast<S>(r_);
  const S* p = reinterpret_cast<const S*>(p_);
  constexpr std::size_t N = LANE<S>;
  if constexpr (ORDER_FREE<T> && W == 32) {
    if (n >= N) {
      // Every element meets r or another element, so a lone NaN cannot pass
      // through unchanged.
      const S m = vec_extreme<E, W>(p, 4 * (W / sizeof(S)), n, Vec<S, W>{}, VPick<D>{},
                                    [](S u, S v) { return pick<D>(u, v); });
      return std::bit_cast<T>(pick<D>(r, m));
    }
  }
  if (n >= N) {
    S lane[N];
    for (std::size_t k = 0; k < N; ++k) lane[k] = E::load(p[k]);
    const S m = lanes_extreme<E>(p, N, n, lane, [](S a, S b) { return pick<D>(a, b); });
    const S r0 = r;
    r = pick<D>(r, m);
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
  for (std::size_t i = 0; i < n; ++i) r = pick<D>(r, E::load(p[i]));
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

template <Direction D, typename T, std::size_t W>
QEL_FOLD_INLINE void arg_fold_run(ArgRecord<T>& rec, const T* p_, std::size_t n, std::uint64_t position) {
  using E = Elem<T>;
  using S = storage_t<T>;
  const S* p = reinterpret_cast<const S*>(p_);
  S b = std::bit_cast<S>(rec.best);
  constexpr std::size_t N = LANE<S>;
  if (n >= N) {
    // The run's extreme against b, NaNs skipped (they never come before
    // anything). Only when it comes strictly before b does the scan move,
    // and then to the first element equal to it.
    const auto better = [](S a, S x) { return choose(before<D>(x, a), x, a); };
    S m;
    if constexpr (ORDER_FREE<T> && W == 32) {
      m = vec_extreme<E, W>(p, 0, n, Vec<S, W>{} + b, VBetter<D>{}, better);
    } else {
      S lane[N];
      for (std::size_t k = 0; k < N; ++k) lane[k] = b;
      m = lanes_extreme<E>(p, 0, n, lane, better);
    }
    if (!before<D>(m, b)) return;
    std::size_t j = 0;
    while (!order::same(E::load(p[j]), m)) ++j;
    rec.best = std::bit_cast<T>(E::load(p[j]));
    rec.index = position + j;
    return;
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

#pragma GCC diagnostic pop
#undef QEL_FOLD_INLINE

}  // namespace qel::ops::reduction::minmax_fold::body
