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
//   2. In one translation unit per operation (or per type family), make the
//      dispatch table: one `entry<A, B, Kernel, Out>(cast_a, cast_b)` per row,
//      in match order. A kernel with per-call state uses `entry_args` and an
//      `OpDescriptor<2, Extra>`, the kernel being built from the Extra value.
//   3. On the Python side, python/src/ops/op2_py.hpp turns the table into a
//      module function, a method and an operator slot.
// Only the lane loop and this small class are instantiated per entry.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "codec/read_context.hpp"
#include "dtype.hpp"
#include "error.hpp"
#include "ops/common/dispatch.hpp"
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

// Element types as kernels see them: a bool input is its byte, so a stored
// byte other than 0 and 1 never becomes an invalid C++ bool.
template <DtypeScalarKind K>
using in_t = std::conditional_t<K == DtypeScalarKind::Bool, std::uint8_t, element::native_t<K>>;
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
    return typed_read::read_map2<in_t<A>, in_t<B>, out_t<Out>>(a_.handle(), b_.handle(), dtype_,
                                                               region, out, ctx, kernel_);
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

}  // namespace qel::ops::op2
