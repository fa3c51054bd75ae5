// min, max, all and any as policies of the reduction engine. The running
// value lives in the output slot; min and max keep the input's type, all and
// any are min and max of bool whose empty reductions give True and False.
// The element rule is order.hpp's; contiguous runs and rows of output
// elements go to the vector folds of minmax_fold.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "ops/reduction/engine.hpp"
#include "ops/reduction/minmax_fold.hpp"
#include "ops/reduction/order.hpp"

namespace qel::ops::reduction {

namespace detail {

// An input element as the min/max folds take it: bool bytes as `Truth`.
template <DtypeScalarKind K>
using fold_elem_t = std::conditional_t<K == DtypeScalarKind::Bool, minmax_fold::Truth, element::storage_t<K>>;

template <DtypeScalarKind K>
inline const fold_elem_t<K>* fold_elems(const element::storage_t<K>* x) {
  return reinterpret_cast<const fold_elem_t<K>*>(x);
}

}  // namespace detail

template <DtypeScalarKind K, order::Direction D, bool EmptyAxes = false>
struct MinMaxPolicy {
  static constexpr DtypeScalarKind in_kind = K;
  static constexpr DtypeScalarKind out_kind = K;
  using In = element::storage_t<K>;
  using Out = element::native_t<K>;
  using Acc = Out;
  using Elem = detail::fold_elem_t<K>;
  static constexpr bool state_in_output = true;
  static constexpr bool empty_axes = EmptyAxes;
  static constexpr bool trivial_finalize = true;
  // f16 keeps the zero met first, so only it depends on the order.
  static constexpr bool reorderable = K != DtypeScalarKind::F16;

  // all of nothing is True, any of nothing is False; min and max have none
  // (their nodes refuse empty reduced axes).
  Out identity() const {
    if constexpr (K == DtypeScalarKind::Bool) {
      return D == order::Direction::Min;
    } else {
      return Out{};
    }
  }

  Acc start(In x, std::uint64_t) const {
    if constexpr (K == DtypeScalarKind::Bool) {
      return x != 0;
    } else {
      return x;
    }
  }

  void accumulate(Acc& acc, In x, std::uint64_t) const {
    if constexpr (K == DtypeScalarKind::Bool) {
      acc = order::pick<D>(static_cast<std::uint8_t>(acc), order::truth(x)) != 0;
    } else {
      acc = order::pick<D>(acc, x);
    }
  }

  Out finalize(const Acc& acc, std::uint64_t) const { return acc; }

  // The policy of one read, with the vector folds of the instruction set in
  // use; fold_run and fold_row are only called on it.
  MinMaxPolicy for_read() const {
    MinMaxPolicy p = *this;
    p.folds = &minmax_fold::folds<D, Elem>();
    return p;
  }

  void fold_run(Acc& acc, const In* x, std::size_t n, std::uint64_t) const {
    if constexpr (K == DtypeScalarKind::Bool) {
      const minmax_fold::Truth r{static_cast<std::uint8_t>(acc)};
      acc = folds->fold_run(r, detail::fold_elems<K>(x), n).byte != 0;
    } else {
      acc = folds->fold_run(acc, x, n);
    }
  }

  void fold_row(Acc* acc, const In* x, std::size_t n, std::uint64_t) const {
    if constexpr (K == DtypeScalarKind::Bool) {
      // The slots hold the bytes 0 and 1, which the fold keeps so.
      folds->fold_row(reinterpret_cast<minmax_fold::Truth*>(acc), detail::fold_elems<K>(x), n);
    } else {
      folds->fold_row(acc, x, n);
    }
  }

  const minmax_fold::Folds<D, Elem>* folds = nullptr;
};

template <DtypeScalarKind K>
using MinPolicy = MinMaxPolicy<K, order::Direction::Min>;
template <DtypeScalarKind K>
using MaxPolicy = MinMaxPolicy<K, order::Direction::Max>;
template <DtypeScalarKind K>
using AllPolicy = MinMaxPolicy<K, order::Direction::Min, true>;
template <DtypeScalarKind K>
using AnyPolicy = MinMaxPolicy<K, order::Direction::Max, true>;

#define QEL_MINMAX_EXTERN(K)                                   \
  QEL_REDUCTION_EXTERN(MinPolicy<DtypeScalarKind::K>);         \
  QEL_REDUCTION_EXTERN(MaxPolicy<DtypeScalarKind::K>);
QEL_ORDERED_KINDS(QEL_MINMAX_EXTERN)
#undef QEL_MINMAX_EXTERN
QEL_REDUCTION_EXTERN(AllPolicy<DtypeScalarKind::Bool>);
QEL_REDUCTION_EXTERN(AnyPolicy<DtypeScalarKind::Bool>);

}  // namespace qel::ops::reduction
