// The two-operand node: two operands of one shape, an output dtype and an
// element kernel; nothing is computed until a region is read.
//
// How a two-operand operation plugs in (arithmetic, comparisons, minimum and
// maximum, isclose, bitwise, shifts):
//   1. Write its element rule as a functor in ops/kernel/: `Out apply(A, B)`,
//      optionally `void check(A, B)` run over a lane before any result (it may
//      stop the read), and any state as data members (isclose's tolerances).
//      A bool operand arrives as its byte (std::uint8_t, true when non-zero);
//      a bool output is returned as C++ `bool` (one byte, alignment 1).
//      A float kernel may add `fast(a, b)`, the bare IEEE operation
//      (kernel/lane.hpp).
//      When the output type is the first operand's, the node reads `a`
//      straight into the output and computes in place; nothing is needed
//      of the kernel for that.
//   2. In one translation unit per operation (or per type family), make the
//      dispatch table: one `entry<A, B, Kernel, Out>(cast_a, cast_b)` per row,
//      in match order. A kernel with per-call state uses `entry_args` and an
//      `OpDescriptor<2, Extra>`, the kernel being built from the Extra value.
//   3. On the Python side, python/src/ops/op2_py.hpp turns the table into a
//      module function, a method and an operator slot; it dispatches with
//      `ScalarPolicy::Constant` (ops/common/dispatch.hpp), which makes scalar
//      operands constants of their entry's type.
// Only the lane loop (kernel/lane.hpp) and this small class are instantiated
// per entry.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "codec/read_context.hpp"
#include "dtype.hpp"
#include "error.hpp"
#include "ops/astype.hpp"
#include "ops/common/dispatch.hpp"
#include "ops/common/operand.hpp"
#include "ops/element.hpp"
#include "ops/into_type.hpp"
#include "ops/typed_read.hpp"
#include "storage/any.hpp"
#include "storage/core.hpp"

namespace qel::ops::op2 {

using common::dispatch::NoArgs;
using common::dispatch::OpDescriptor;
using common::dispatch::OpFnDescriptor;
using common::dtype_promote::CastKind;
using dtype::DtypeScalarKind;
using into_type::View;
using storage::any::ArrayStorageAny;

inline constexpr std::string_view SHAPE_MISMATCH_MSG = "Op2 shape mismatch between `a` {} and `b` {}";

// The shapes must be identical (no broadcasting, an extent of 1 matches only
// 1); otherwise InvalidArgument with SHAPE_MISMATCH_MSG, shapes as lists.
Status check_same_shape(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b);

namespace detail {

// Reads `a` straight into the output and `b` into scratch, then computes in
// place: one scratch buffer per node instead of two. The lane routine must
// accept its first input at the output's address (the lane driver copies
// each lane in before writing it).
// On an operand error the output may hold part of `a`; callers discard it.
Status read_in_place(const storage::core::ArrayStorage& a, const storage::core::ArrayStorage& b,
                     std::uint16_t b_itemsize, const dtype::Dtype& out_dtype,
                     std::span<const storage::core::Range> region, std::span<std::uint8_t> out,
                     codec::ReadContext& ctx, typed_read::LaneRoutine routine);

}  // namespace detail

// Element types as kernels see them: a bool input is its byte
// (element::storage_t), a bool output a C++ bool.
template <DtypeScalarKind K>
using in_t = element::storage_t<K>;
template <DtypeScalarKind K>
using out_t = element::native_t<K>;

template <DtypeScalarKind A, DtypeScalarKind B, typename Kernel, DtypeScalarKind Out = A>
class Op2 {
 public:
  static_assert(std::is_same_v<decltype(std::declval<const Kernel&>().apply(std::declval<in_t<A>>(),
                                                                            std::declval<in_t<B>>())),
                               out_t<Out>>,
                "the kernel's result type must be the output element type");

  // On a shape mismatch both operands are released (`b` first) and nothing
  // is built.
  static Result<Op2> make(View<A> a, View<B> b, Kernel kernel = {}) {
    if (auto same = check_same_shape(a.shape(), b.shape()); !same) {
      { View<B> drop = std::move(b); }
      { View<A> drop = std::move(a); }
      return std::unexpected(std::move(same).error());
    }
    return Op2(std::move(a), std::move(b), std::move(kernel));
  }

  // Reads `a`, then `b`, for the region; `a`'s error wins.
  Status read_data(std::span<const storage::core::Range> region, std::span<std::uint8_t> out,
                   codec::ReadContext& ctx) const {
    const auto lanes = typed_read::routine<out_t<Out>, in_t<A>, in_t<B>>(kernel_);
    if constexpr (std::is_same_v<in_t<A>, out_t<Out>>) {
      return detail::read_in_place(a_.handle(), b_.handle(), sizeof(in_t<B>), dtype_, region, out, ctx, lanes);
    } else {
      const typed_read::Operand ops[] = {typed_read::operand<in_t<A>>(a_.handle()),
                                         typed_read::operand<in_t<B>>(b_.handle())};
      return typed_read::read_elementwise(ops, dtype_, region, out, ctx, lanes);
    }
  }
  std::span<const std::uint64_t> shape() const { return a_.shape(); }
  const dtype::Dtype& dtype() const { return dtype_; }
  storage::params::ArraySpec spec() const { return a_.spec(); }

  const View<A>& a() const { return a_; }
  const View<B>& b() const { return b_; }
  const Kernel& kernel() const { return kernel_; }

 private:
  Op2(View<A> a, View<B> b, Kernel kernel)
      : a_(std::move(a)), b_(std::move(b)), dtype_(dtype::Dtype::scalar(Out)), kernel_(std::move(kernel)) {}

  View<A> a_;
  View<B> b_;
  dtype::Dtype dtype_;
  Kernel kernel_;
};

// The node as a new storage handle, or the shape-mismatch error.
template <DtypeScalarKind A, DtypeScalarKind B, typename Kernel, DtypeScalarKind Out = A>
Result<ArrayStorageAny> build(View<A> a, View<B> b, Kernel kernel = {}) {
  return into_type::typed_node_into_any(
      QEL_TRY((Op2<A, B, Kernel, Out>::make(std::move(a), std::move(b), std::move(kernel)))));
}

// A dispatch entry whose constructor builds an Op2 with a stateless kernel.
template <DtypeScalarKind A, DtypeScalarKind B, typename Kernel, DtypeScalarKind Out = A>
OpFnDescriptor<2> entry(CastKind cast_a, CastKind cast_b) {
  return OpFnDescriptor<2>::new2<A, B>(cast_a, cast_b, [](View<A> a, View<B> b) {
    return build<A, B, Kernel, Out>(std::move(a), std::move(b));
  });
}

// A dispatch entry whose kernel is made from the call's extra arguments
// (`Kernel(Extra&&)`), both slots under one permission.
template <DtypeScalarKind A, DtypeScalarKind B, typename Kernel, typename Extra,
          DtypeScalarKind Out = A>
OpFnDescriptor<2, Extra> entry_args(CastKind cast) {
  return OpFnDescriptor<2, Extra>::template new2_args<A, B>(cast, [](View<A> a, View<B> b, Extra&& extra) {
    return build<A, B, Kernel, Out>(std::move(a), std::move(b), Kernel(std::move(extra)));
  });
}

// The dispatch entry that builds a given node type.
template <typename Node>
struct EntryOf;
template <DtypeScalarKind A, DtypeScalarKind B, typename Kernel, DtypeScalarKind Out>
struct EntryOf<Op2<A, B, Kernel, Out>> {
  static OpFnDescriptor<2> make(CastKind cast_a, CastKind cast_b) {
    return entry<A, B, Kernel, Out>(cast_a, cast_b);
  }
};

// The Safe entries of a node kind, one per kind of the list in its order;
// the node kind fixes the second operand's kind and the output's.
template <template <DtypeScalarKind> class Node, DtypeScalarKind... Ks>
OpDescriptor<2> safe_table(element::Kinds<Ks...>, std::string_view name) {
  std::vector<OpFnDescriptor<2>> entries;
  entries.reserve(sizeof...(Ks));
  (entries.push_back(EntryOf<Node<Ks>>::make(CastKind::Safe, CastKind::Safe)), ...);
  return OpDescriptor<2>{std::move(entries), name};
}

}  // namespace qel::ops::op2
