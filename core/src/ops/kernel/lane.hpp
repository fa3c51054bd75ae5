// The lane driver shared by every typed kernel: the output is filled in lanes
// of 128 bytes (N = 128 / output itemsize elements), then element by element
// on the tail. Each operation is a small functor with a per-element
// `apply`; the lane is a fixed-trip loop over it that the compiler turns into
// vector code, and the tail calls the very same `apply`, so an element's
// result never depends on where it falls.
//
// A functor may also have `check(a, b)` (floor_divide): the driver runs it
// over every element of a lane, in index order, before any result of that
// lane is computed.
//
// A float functor may offer `fast(a, b)`, the bare IEEE operation, whose
// result equals `apply`'s except that a NaN result may carry another payload.
// Lanes then compute `fast`, which vectorises, and only a lane where a NaN
// came out is redone with `apply`, so every element still follows the
// element rule.
#pragma once

#include <array>
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <type_traits>

#include "error.hpp"

namespace qel::ops::kernel::lane {

inline constexpr std::size_t LANE_BYTES = 128;

// Output elements per lane; it depends on the output type alone.
template <typename Out>
inline constexpr std::size_t lane_width = LANE_BYTES / sizeof(Out);

template <typename F, typename A, typename B>
concept HasCheck = requires(const F& f, A a, B b) { f.check(a, b); };

template <typename F, typename A, typename B>
concept HasFast = requires(const F& f, A a, B b) {
  { f.fast(a, b) } -> std::floating_point;
};

// The float's bit pattern as an unsigned integer of its width.
template <typename Out>
using NanBits = std::conditional_t<sizeof(Out) == 4, std::uint32_t, std::uint64_t>;

// 1 when `r` is a NaN, else 0. Tested on the bits: GCC vectorises the
// integer test, not `r != r`.
template <typename Out>
constexpr NanBits<Out> nan_bit(Out r) {
  using Bits = NanBits<Out>;
  constexpr Bits INF = std::bit_cast<Bits>(std::numeric_limits<Out>::infinity());
  constexpr Bits MAGNITUDE = ~Bits{0} >> 1;
  return (INF - (std::bit_cast<Bits>(r) & MAGNITUDE)) >> (sizeof(Bits) * 8 - 1);
}

// One lane of a one-operand routine: N inputs in, N results out.
template <typename Out, typename F, typename In, std::size_t N = lane_width<Out>>
inline std::array<Out, N> lane1(const F& f, const std::array<In, N>& in) {
  std::array<Out, N> r;
  for (std::size_t k = 0; k < N; ++k) r[k] = f.apply(in[k]);
  return r;
}

// One lane of a two-operand routine: N pairs in, N results out. The inputs
// are read where they lie and the results kept apart until the lane is
// done, so the first input may be the output itself.
template <typename Out, typename F, typename A, typename B, std::size_t N = lane_width<Out>>
inline std::array<Out, N> lane2(const F& f, const A* a, const B* b) {
  if constexpr (HasCheck<F, A, B>) {
    for (std::size_t k = 0; k < N; ++k) f.check(a[k], b[k]);
  }
  std::array<Out, N> r;
  if constexpr (HasFast<F, A, B>) {
    NanBits<Out> nan = 0;
    for (std::size_t k = 0; k < N; ++k) {
      r[k] = f.fast(a[k], b[k]);
      nan |= nan_bit(r[k]);
    }
    if (nan) [[unlikely]] {
      for (std::size_t k = 0; k < N; ++k) r[k] = f.apply(a[k], b[k]);
    }
  } else {
    for (std::size_t k = 0; k < N; ++k) r[k] = f.apply(a[k], b[k]);
  }
  return r;
}

// out[i] = f.apply(in[i]) for every i, lanes first, then the tail.
template <typename F, typename In, typename Out>
void map1(const F& f, std::span<const In> in, std::span<Out> out) {
  static_assert(std::is_same_v<decltype(f.apply(std::declval<In>())), Out>,
                "routine result type differs from the output element type");
  constexpr std::size_t N = lane_width<Out>;
  QEL_ASSERT(in.size() == out.size());
  const std::size_t count = out.size();
  const std::size_t lanes_end = count - count % N;
  for (std::size_t i = 0; i < lanes_end; i += N) {
    std::array<In, N> lane_in;
    std::memcpy(lane_in.data(), in.data() + i, sizeof lane_in);
    const std::array<Out, N> r = lane1<Out>(f, lane_in);
    std::memcpy(out.data() + i, r.data(), sizeof r);
  }
  const In* src = in.data();
  Out* dst = out.data();
  for (std::size_t i = lanes_end; i < count; ++i) dst[i] = f.apply(src[i]);
}

// out[i] = f.apply(a[i], b[i]) for every i, lanes first, then the tail.
template <typename F, typename A, typename B, typename Out>
void map2(const F& f, std::span<const A> a, std::span<const B> b, std::span<Out> out) {
  static_assert(std::is_same_v<decltype(f.apply(std::declval<A>(), std::declval<B>())), Out>,
                "routine result type differs from the output element type");
  constexpr std::size_t N = lane_width<Out>;
  QEL_ASSERT(a.size() == out.size() && b.size() == out.size());
  const std::size_t count = out.size();
  const std::size_t lanes_end = count - count % N;
  const A* pa = a.data();
  const B* pb = b.data();
  Out* dst = out.data();
  for (std::size_t i = 0; i < lanes_end; i += N) {
    const std::array<Out, N> r = lane2<Out>(f, pa + i, pb + i);
    std::memcpy(dst + i, r.data(), sizeof r);
  }
  for (std::size_t i = lanes_end; i < count; ++i) {
    if constexpr (HasCheck<F, A, B>) f.check(pa[i], pb[i]);
    dst[i] = f.apply(pa[i], pb[i]);
  }
}

}  // namespace qel::ops::kernel::lane
