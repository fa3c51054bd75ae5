// The read of every elementwise node (casts, arithmetic, comparisons, clamp,
// bitwise): the output buffer is checked (size, then alignment), the operands
// are read for the same region into scratch buffers from the context's pool,
// and the node's lane routine turns the n elements of each operand into n
// output elements.
//
// The driver `read_elementwise` is one non-template function; a node
// contributes only its lane routine, the instantiation of the lane loop for
// its element types (`routine`), so a new pair of types costs one small loop.
#pragma once

#include <cstdint>
#include <span>

#include "codec/read_context.hpp"
#include "dtype.hpp"
#include "error.hpp"
#include "ops/kernel/lane.hpp"
#include "storage/core.hpp"

namespace qel::ops::typed_read {

using storage::core::Range;

// One-operand nodes (casts, unary math) and two-operand nodes (arithmetic,
// comparisons, bitwise); parameters such as clamp bounds travel as state.
inline constexpr std::size_t MAX_OPERANDS = 2;

// One input of the read: where its elements come from and the size and
// alignment of one element, taken from the element type the node reads.
struct Operand {
  const storage::core::ArrayStorage* storage;
  std::uint16_t itemsize;
  dtype::Alignment alignment;
};

template <typename T>
Operand operand(const storage::core::ArrayStorage& storage) {
  return Operand{&storage, sizeof(T), alignof(T)};
}

// n elements of each input (packed, aligned to their types) to n output
// elements; `state` carries the node's parameters (or is null).
struct LaneRoutine {
  void (*run)(const void* state, const std::uint8_t* const* inputs, std::uint8_t* out,
              std::uint64_t n);
  const void* state;
};

// Fills `out` with n elements of `out_dtype` computed by `routine` from the
// elements of `operands` (1 to MAX_OPERANDS) in `region`. In this order:
// region errors, in the first operand's words; the output's length
// (InvalidBufferSize) and address (InvalidArgument), so that scratch memory is
// only ever sized for a buffer the caller really has; each operand's read, its
// error returned unchanged. Nothing is written to `out` unless all of these
// passed. Scratch buffers go back to the pool on every path, the first
// operand's first.
Status read_elementwise(std::span<const Operand> operands, const dtype::Dtype& out_dtype,
                        std::span<const Range> region, std::span<std::uint8_t> out,
                        codec::ReadContext& ctx, LaneRoutine routine);

namespace detail {

template <typename T>
std::span<const T> elems(const std::uint8_t* p, std::uint64_t n) {
  return {reinterpret_cast<const T*>(p), static_cast<std::size_t>(n)};
}

template <typename F, typename Out, typename... In>
void run_lanes(const void* state, const std::uint8_t* const* inputs, std::uint8_t* out,
               std::uint64_t n) {
  const F& f = *static_cast<const F*>(state);
  std::span<Out> dst(reinterpret_cast<Out*>(out), static_cast<std::size_t>(n));
  if constexpr (sizeof...(In) == 1) {
    kernel::lane::map1(f, elems<In...>(inputs[0], n), dst);
  } else {
    static_assert(sizeof...(In) == 2, "one or two operands per lane routine");
    [&]<typename A, typename B>() {
      kernel::lane::map2(f, elems<A>(inputs[0], n), elems<B>(inputs[1], n), dst);
    }.template operator()<In...>();
  }
}

}  // namespace detail

// The lane routine applying f (a functor with `apply`, see kernel/lane.hpp)
// to inputs of types In... giving Out. `f` must outlive the read.
template <typename Out, typename... In, typename F>
LaneRoutine routine(const F& f) {
  return LaneRoutine{&detail::run_lanes<F, Out, In...>, &f};
}

// The common one-operand read: out[i] = f.apply(in[i]).
template <typename In, typename Out, typename F>
Status read_map1(const storage::core::ArrayStorage& source, const dtype::Dtype& out_dtype,
                 std::span<const Range> region, std::span<std::uint8_t> out,
                 codec::ReadContext& ctx, const F& f) {
  const Operand ops[] = {operand<In>(source)};
  return read_elementwise(ops, out_dtype, region, out, ctx, routine<Out, In>(f));
}

// The common two-operand read: out[i] = f.apply(a[i], b[i]).
template <typename A, typename B, typename Out, typename F>
Status read_map2(const storage::core::ArrayStorage& a, const storage::core::ArrayStorage& b,
                 const dtype::Dtype& out_dtype, std::span<const Range> region,
                 std::span<std::uint8_t> out, codec::ReadContext& ctx, const F& f) {
  const Operand ops[] = {operand<A>(a), operand<B>(b)};
  return read_elementwise(ops, out_dtype, region, out, ctx, routine<Out, A, B>(f));
}

}  // namespace qel::ops::typed_read
