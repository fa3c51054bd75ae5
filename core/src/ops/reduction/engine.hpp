// The reduction engine: one node type and one window walk for every
// reduction (sum, product, mean, var, std, min, max, all, any, argmin,
// argmax); an operation is only a policy, and only the fold is compiled per
// instance.
//
// How a new reduction plugs in:
//
// 1. A policy per (operation, input type): a small copyable struct, stored in
//    the node (so it may carry parameters such as ddof), with
//      static constexpr DtypeScalarKind in_kind, out_kind;
//      using In  = element::storage_t<in_kind>;  // as stored (bool: its byte)
//      using Acc = ...;                 // running state of one output element
//      using Out = element::native_t<out_kind>;
//      static constexpr bool state_in_output;  // true: Acc lives in the
//          // caller's output slot (Acc must be Out); false: in a record buffer
//          // taken from the read context's pool (before the scratch buffer,
//          // released after it on every path) and written to the output only
//          // by the final pass.
//      static constexpr bool empty_axes;        // reduced axes of extent 0 are
//          // accepted and the output is identity(); false: the node refuses
//          // them with EMPTY_DIMENSION_MSG.
//      static constexpr bool trivial_finalize;  // finalize returns the slot's
//          // own value (no final pass is made)
//      static constexpr bool reorderable;       // whether its own fold_run
//          // may reassociate (wrapping integer sums, min/max); the engine
//          // itself never reorders an output element's elements
//      Out identity() const;                    // only read when empty_axes
//      Acc start(In x, std::uint64_t p) const;  // first element of an output
//      void accumulate(Acc& acc, In x, std::uint64_t p) const;
//      Out finalize(const Acc& acc, std::uint64_t count) const;
//    p is the element's ordinal: how many elements of the same output element
//    were combined before it in this read (start always sees 0). With one
//    reduced axis it is the element's absolute index along that axis, also
//    for sub-region reads and reads over several windows (argmin/argmax).
//    count is the number of elements each output element received.
//    A policy may add faster forms of its step: `void fold_run(Acc&, const
//    In* x, size_t n, uint64_t p) const` for n contiguous elements of one
//    output element (p is the first one's ordinal, above 0), and `void
//    fold_row(Acc* acc, const In* x, size_t n, uint64_t p) const` for n
//    contiguous elements of n consecutive output elements, all at ordinal p
//    (above 0): acc[i] takes x[i]. Without them the engine steps one element
//    at a time. Either way every output element meets its elements in the
//    engine's order, so float results are reproducible; only a policy whose
//    result does not depend on grouping (integer sums, min/max) may
//    reassociate inside fold_run. A policy whose folds depend on run-time
//    choices (the instruction set) may add `Policy for_read() const`: each
//    read then folds with the copy it returns.
// 2. Its instances: `QEL_REDUCTION_EXTERN(Policy)` in the operation's header
//    and `QEL_REDUCTION_INSTANCE(Policy)` (fold.hpp) in one .cpp per type
//    family; `make_reduction<Policy>(view, axes, policy)` then builds the node.
// 3. Its dispatch table in tables.hpp and tables.cpp (`table_of`); on the
//    Python side, its line in `OpTraits` (python/src/ops/reduce_py.hpp) and
//    one registration line each in module.cpp (FUNCTIONS) and
//    array_class.cpp (METHOD_ORDER).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "dimension.hpp"
#include "ops/element.hpp"
#include "ops/into_type.hpp"
#include "storage/any.hpp"
#include "storage/core.hpp"
#include "storage/params.hpp"
#include "util/arrayvec.hpp"

namespace qel::ops::reduction {

using dtype::DtypeScalarKind;
using storage::any::ArrayStorageAny;
using storage::core::Range;

inline constexpr std::string_view AXIS_OUT_OF_BOUNDS_MSG = "axis {} out of bounds for array of ndim {}";
inline constexpr std::string_view DUPLICATE_AXIS_MSG = "duplicate axis {}";
inline constexpr std::string_view EMPTY_DIMENSION_MSG = "reduction on empty dimension not supported";

// The extra dispatch arguments of the three kinds of reduction.
struct AxesArgs {
  std::vector<std::uint64_t> axes;
};
struct AxesDdofArgs {
  std::vector<std::uint64_t> axes;
  double ddof = 0.0;
};
struct AxisArgs {
  std::uint64_t axis = 0;
};

using AxisMask = util::ArrayVec<bool, dimension::NDIM_MAX>;

// Everything of a reduction node but its operation: the source and the kept
// layout. Built only by `make`, never changed afterwards.
struct ReductionLayout {
  ArrayStorageAny source;
  dtype::Dtype dtype;
  dimension::DimDyn shape;
  storage::params::BlockShape block_shape;
  storage::params::BlockShapeTags block_shape_tag;
  AxisMask reduce_mask;

  // Marks the axes in order (out of range, then repeats refused), applies
  // the empty-dimension rule unless `empty_axes`, then keeps the rest.
  static Result<ReductionLayout> make(ArrayStorageAny source, std::span<const std::uint64_t> axes,
                                      bool empty_axes, dtype::Dtype out_dtype);

  storage::params::ArraySpec spec() const {
    return {&source.settings(), block_shape.span(), block_shape_tag.span()};
  }
};

// One read window as the fold sees it: a loop nest over the window's
// elements (outermost axis first) with, per axis, the element stride in the
// scratch buffer, the slot stride in the accumulators (0 on reduced axes) and
// the ordinal stride (0 on kept axes). Axes of extent 1 are dropped and
// neighbours that step alike are merged, so the innermost axis is usually a
// contiguous run of one output element (reduced) or a contiguous row of
// output elements (kept).
struct FoldFrame {
  struct Axis {
    std::uint64_t size;
    std::int64_t in_stride;
    std::int64_t slot_stride;
    std::uint64_t ord_stride;
  };
  const std::uint8_t* data = nullptr;  // the window's first element
  std::uint64_t base_slot = 0;         // slot of the window's first element
  std::uint64_t base_ordinal = 0;      // elements every output element had before
  util::ArrayVec<Axis, dimension::NDIM_MAX> axes;
};

// What the untyped engine needs of one instance.
struct EngineInstance {
  std::uint16_t in_itemsize;
  std::uint16_t in_alignment;
  std::uint16_t acc_size;
  std::uint16_t acc_alignment;
  bool state_in_output;
  const void* policy;
  // Folds one window into the slots.
  void (*fold)(const void* policy, const FoldFrame& frame, std::uint8_t* slots);
  // The final pass: `folded` false means no element reached any slot.
  void (*write_back)(const void* policy, const std::uint8_t* slots, std::uint8_t* out, std::uint64_t n,
                     std::uint64_t count, bool folded);
};

// Validates the request, plans the windows, walks them and writes back.
Status read_reduction(const ReductionLayout& layout, const EngineInstance& instance,
                      std::span<const Range> region, std::span<std::uint8_t> out, codec::ReadContext& ctx);

// The reduction node of one policy.
template <typename Policy>
class ReductionOp {
 public:
  static Result<ReductionOp> make(into_type::View<Policy::in_kind> source, std::span<const std::uint64_t> axes,
                                  Policy policy);

  Status read_data(std::span<const Range> region, std::span<std::uint8_t> out, codec::ReadContext& ctx) const {
    return read_data_impl(region, out, ctx);
  }
  Status read_data_impl(std::span<const Range> region, std::span<std::uint8_t> out,
                        codec::ReadContext& ctx) const;
  std::span<const std::uint64_t> shape() const { return layout_.shape.span(); }
  const dtype::Dtype& dtype() const { return layout_.dtype; }
  storage::params::ArraySpec spec() const { return layout_.spec(); }

  const ReductionLayout& layout() const { return layout_; }
  const Policy& policy() const { return policy_; }

 private:
  ReductionOp(ReductionLayout layout, Policy policy) : layout_(std::move(layout)), policy_(std::move(policy)) {}

  ReductionLayout layout_;
  Policy policy_;
};

// Builds the node of `Policy` over the operand and puts it in a new handle.
template <typename Policy>
Result<ArrayStorageAny> make_reduction(into_type::View<Policy::in_kind> source, std::span<const std::uint64_t> axes,
                                       Policy policy = {});

}  // namespace qel::ops::reduction

// Declares the instance of a policy compiled elsewhere (see fold.hpp); used
// inside namespace qel::ops::reduction.
#define QEL_REDUCTION_EXTERN(...)                                                                  \
  extern template class ReductionOp<__VA_ARGS__>;                                                          \
  extern template Result<ArrayStorageAny> make_reduction<__VA_ARGS__>(into_type::View<__VA_ARGS__::in_kind>, \
                                                       std::span<const std::uint64_t>, __VA_ARGS__)
