// The per-instance part of the reduction engine: the fold of one read window
// into the accumulators, the final pass, and the node's members. Included
// only by the .cpp files that compile instances (QEL_REDUCTION_INSTANCE).
#pragma once

#include <concepts>
#include <cstring>

#include "ops/reduction/engine.hpp"

namespace qel::ops::reduction {

namespace detail {

template <typename P>
concept HasFoldRun = requires(const P& p, typename P::Acc& acc, const typename P::In* x) {
  p.fold_run(acc, x, std::size_t{}, std::uint64_t{});
};

template <typename P>
concept HasForRead = requires(const P& p) {
  { p.for_read() } -> std::same_as<P>;
};

template <typename P>
concept HasFoldRow = requires(const P& p, typename P::Acc* acc, const typename P::In* x) {
  p.fold_row(acc, x, std::size_t{}, std::uint64_t{});
};

// n contiguous elements of one output element; `p` is the first one's
// ordinal and is above 0.
template <typename P>
inline void fold_run(const P& pol, typename P::Acc& acc, const typename P::In* x, std::size_t n,
                     std::uint64_t p) {
  if constexpr (HasFoldRun<P>) {
    pol.fold_run(acc, x, n, p);
  } else {
    for (std::size_t i = 0; i < n; ++i) pol.accumulate(acc, x[i], p + i);
  }
}

// The innermost axis of a window: either one output element's run of
// elements, or one element for each of a row of output elements.
template <typename P>
inline void fold_inner(const P& pol, const typename P::In* x, typename P::Acc* slot, std::uint64_t ord,
                       const FoldFrame::Axis& axis) {
  using Acc = typename P::Acc;
  const std::size_t n = axis.size;
  const std::ptrdiff_t xs = axis.in_stride;
  if (axis.slot_stride == 0) {
    // A reduced axis; its ordinal stride is 1 (it is the innermost one).
    Acc acc;
    std::size_t i = 0;
    if (ord == 0) {
      acc = pol.start(x[0], 0);
      i = 1;
    } else {
      acc = *slot;
    }
    if (xs == 1) {
      fold_run(pol, acc, x + i, n - i, ord + i);
    } else {
      for (; i < n; ++i) pol.accumulate(acc, x[static_cast<std::ptrdiff_t>(i) * xs], ord + i);
    }
    *slot = acc;
    return;
  }
  const std::ptrdiff_t s = axis.slot_stride;
  if (ord == 0) {
    if (s == 1 && xs == 1) {
      for (std::size_t i = 0; i < n; ++i) slot[i] = pol.start(x[i], 0);
    } else {
      for (std::size_t i = 0; i < n; ++i) {
        const auto k = static_cast<std::ptrdiff_t>(i);
        slot[k * s] = pol.start(x[k * xs], 0);
      }
    }
  } else {
    if (s == 1 && xs == 1) {
      if constexpr (HasFoldRow<P>) {
        pol.fold_row(slot, x, n, ord);
      } else {
        for (std::size_t i = 0; i < n; ++i) pol.accumulate(slot[i], x[i], ord);
      }
    } else {
      for (std::size_t i = 0; i < n; ++i) {
        const auto k = static_cast<std::ptrdiff_t>(i);
        pol.accumulate(slot[k * s], x[k * xs], ord);
      }
    }
  }
}

// Runs of several output elements side by side (a kept axis of `rows` over
// a reduced innermost axis `run`): R rows at a time, so that R independent
// chains are in flight when each element's step waits on the previous one.
// Every output element still takes its elements one by one, in order.
template <typename P>
inline void fold_runs(const P& pol, const typename P::In* x, typename P::Acc* slot, std::uint64_t ord,
                      const FoldFrame::Axis& rows, const FoldFrame::Axis& run) {
  using Acc = typename P::Acc;
  constexpr std::size_t R = 4;
  const std::size_t n = run.size;
  const std::ptrdiff_t xs = run.in_stride;
  std::size_t r = 0;
  for (; r + R <= rows.size; r += R) {
    const typename P::In* xr[R];
    Acc* sr[R];
    Acc acc[R];
    for (std::size_t k = 0; k < R; ++k) {
      const auto row = static_cast<std::ptrdiff_t>(r + k);
      xr[k] = x + row * rows.in_stride;
      sr[k] = slot + row * rows.slot_stride;
    }
    std::size_t i = 0;
    if (ord == 0) {
      for (std::size_t k = 0; k < R; ++k) acc[k] = pol.start(xr[k][0], 0);
      i = 1;
    } else {
      for (std::size_t k = 0; k < R; ++k) acc[k] = *sr[k];
    }
    for (; i < n; ++i) {
      const auto at = static_cast<std::ptrdiff_t>(i) * xs;
      for (std::size_t k = 0; k < R; ++k) pol.accumulate(acc[k], xr[k][at], ord + i);
    }
    for (std::size_t k = 0; k < R; ++k) *sr[k] = acc[k];
  }
  for (; r < rows.size; ++r) {
    const auto row = static_cast<std::ptrdiff_t>(r);
    fold_inner(pol, x + row * rows.in_stride, slot + row * rows.slot_stride, ord, run);
  }
}

// Walks the window's loop nest in memory order. Each output element meets
// its elements in row-major order over the reduced axes, which is the order
// of the engine: the loop nest only interleaves different output elements.
template <typename P>
void fold_window(const void* policy, const FoldFrame& f, std::uint8_t* slot_bytes) {
  const P& pol = *static_cast<const P*>(policy);
  using In = typename P::In;
  using Acc = typename P::Acc;
  Acc* slots = reinterpret_cast<Acc*>(slot_bytes) + f.base_slot;
  const In* data = reinterpret_cast<const In*>(f.data);
  const std::size_t na = f.axes.size();
  if (na == 0) {
    if (f.base_ordinal == 0) {
      *slots = pol.start(data[0], 0);
    } else {
      pol.accumulate(*slots, data[0], f.base_ordinal);
    }
    return;
  }
  // The innermost one or two axes are the inner routine's: two when a kept
  // axis lies over a reduced innermost one and the policy has no run fold of
  // its own (a one-at-a-time chain, whose latency the rows then share).
  const FoldFrame::Axis& inner = f.axes[na - 1];
  bool two = false;
  if constexpr (!HasFoldRun<P>) {
    two = na >= 2 && inner.slot_stride == 0 && f.axes[na - 2].slot_stride != 0 && f.axes[na - 2].ord_stride == 0;
  }
  const std::size_t depth = two ? 2 : 1;
  std::uint64_t index[dimension::NDIM_MAX] = {};
  std::ptrdiff_t in_off = 0, slot_off = 0;
  std::uint64_t ord = f.base_ordinal;
  for (;;) {
    if (two) {
      fold_runs(pol, data + in_off, slots + slot_off, ord, f.axes[na - 2], inner);
    } else {
      fold_inner(pol, data + in_off, slots + slot_off, ord, inner);
    }
    std::size_t k = na - depth;
    for (;;) {
      if (k == 0) return;
      --k;
      const FoldFrame::Axis& a = f.axes[k];
      if (++index[k] < a.size) {
        in_off += a.in_stride;
        slot_off += a.slot_stride;
        ord += a.ord_stride;
        break;
      }
      const auto back = static_cast<std::int64_t>(a.size - 1);
      index[k] = 0;
      in_off -= back * a.in_stride;
      slot_off -= back * a.slot_stride;
      ord -= static_cast<std::uint64_t>(back) * a.ord_stride;
    }
  }
}

template <typename P>
void write_back(const void* policy, const std::uint8_t* slot_bytes, std::uint8_t* out_bytes, std::uint64_t n,
                std::uint64_t count, bool folded) {
  const P& pol = *static_cast<const P*>(policy);
  using Out = typename P::Out;
  using Acc = typename P::Acc;
  if (n == 0) return;
  Out* out = reinterpret_cast<Out*>(out_bytes);
  if (!folded) {
    if constexpr (P::empty_axes) {
      const Out id = pol.identity();
      for (std::uint64_t i = 0; i < n; ++i) out[i] = id;
      return;
    } else {
      // Nodes of such policies refuse empty reduced axes, and every other
      // read with output elements folds at least one window.
      error::panic("internal error: entered unreachable code");
    }
  }
  if constexpr (P::state_in_output && P::trivial_finalize) return;
  const Acc* acc = reinterpret_cast<const Acc*>(slot_bytes);
  for (std::uint64_t i = 0; i < n; ++i) {
    const Acc a = acc[i];
    out[i] = pol.finalize(a, count);
  }
}

}  // namespace detail

template <typename P>
Result<ReductionOp<P>> ReductionOp<P>::make(into_type::View<P::in_kind> source, std::span<const std::uint64_t> axes,
                                            P policy) {
  static_assert(!P::state_in_output ||
                (sizeof(typename P::Acc) == sizeof(typename P::Out) &&
                 alignof(typename P::Acc) == alignof(typename P::Out)));
  ReductionLayout layout = QEL_TRY(ReductionLayout::make(std::move(source).into_handle(), axes, P::empty_axes,
                                                         dtype::Dtype::scalar(P::out_kind)));
  return ReductionOp(std::move(layout), std::move(policy));
}

template <typename P>
Status ReductionOp<P>::read_data_impl(std::span<const Range> region, std::span<std::uint8_t> out,
                                      codec::ReadContext& ctx) const {
  const auto read = [&](const P& pol) {
    const EngineInstance inst{
        .in_itemsize = sizeof(typename P::In),
        .in_alignment = alignof(typename P::In),
        .acc_size = sizeof(typename P::Acc),
        .acc_alignment = alignof(typename P::Acc),
        .state_in_output = P::state_in_output,
        .policy = &pol,
        .fold = &detail::fold_window<P>,
        .write_back = &detail::write_back<P>,
    };
    return read_reduction(layout_, inst, region, out, ctx);
  };
  if constexpr (detail::HasForRead<P>) {
    return read(policy_.for_read());
  } else {
    return read(policy_);
  }
}

template <typename P>
Result<ArrayStorageAny> make_reduction(into_type::View<P::in_kind> source, std::span<const std::uint64_t> axes,
                                       P policy) {
  ReductionOp<P> node = QEL_TRY(ReductionOp<P>::make(std::move(source), axes, std::move(policy)));
  return into_type::typed_node_into_any(std::move(node));
}

}  // namespace qel::ops::reduction

// Compiles one policy's node and engine instance in this translation unit;
// used inside namespace qel::ops::reduction.
#define QEL_REDUCTION_INSTANCE(...)                                                                  \
  template class ReductionOp<__VA_ARGS__>;                                                          \
  template Result<ArrayStorageAny> make_reduction<__VA_ARGS__>(into_type::View<__VA_ARGS__::in_kind>, \
                                                       std::span<const std::uint64_t>, __VA_ARGS__)
