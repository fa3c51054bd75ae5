// argmin and argmax as policies of the reduction engine: one scan, with the
// comparison of order.hpp reversed between them. Each output element keeps an
// (index, best) record in the engine's record buffer; an element displaces
// the best only when it comes strictly first, so the first extreme wins, and
// a NaN wins only as the first element. The index is the engine's ordinal,
// the absolute position along the one reduced axis, so sub-region reads and
// reads in several windows give positions along the whole axis. The output,
// the u64 index, is written by the final pass.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ops/reduction/engine.hpp"
#include "ops/reduction/minmax.hpp"
#include "ops/reduction/minmax_fold.hpp"
#include "ops/reduction/order.hpp"

namespace qel::ops::reduction {

template <DtypeScalarKind K, order::Direction D>
struct ArgPolicy {
  static constexpr DtypeScalarKind in_kind = K;
  static constexpr DtypeScalarKind out_kind = DtypeScalarKind::U64;
  using In = element::storage_t<K>;
  using Out = std::uint64_t;
  using Elem = detail::fold_elem_t<K>;
  using Acc = minmax_fold::ArgRecord<Elem>;
  static constexpr bool state_in_output = false;
  static constexpr bool empty_axes = false;
  static constexpr bool trivial_finalize = false;
  static constexpr bool reorderable = false;

  Out identity() const { return 0; }

  Acc start(In x, std::uint64_t p) const {
    if constexpr (K == DtypeScalarKind::Bool) {
      return {p, Elem{order::truth(x)}};
    } else {
      return {p, x};
    }
  }

  void accumulate(Acc& acc, In x, std::uint64_t p) const {
    if constexpr (K == DtypeScalarKind::Bool) {
      const std::uint8_t v = order::truth(x);
      if (order::before<D>(v, acc.best.byte)) acc = {p, Elem{v}};
    } else {
      if (order::before<D>(x, acc.best)) acc = {p, x};
    }
  }

  Out finalize(const Acc& acc, std::uint64_t) const { return acc.index; }

  // The policy of one read, with the vector folds of the instruction set in
  // use; fold_run and fold_row are only called on it.
  ArgPolicy for_read() const {
    ArgPolicy p = *this;
    p.folds = &minmax_fold::folds<D, Elem>();
    return p;
  }

  void fold_run(Acc& acc, const In* x, std::size_t n, std::uint64_t p) const {
    folds->arg_fold_run(acc, detail::fold_elems<K>(x), n, p);
  }

  void fold_row(Acc* acc, const In* x, std::size_t n, std::uint64_t p) const {
    folds->arg_fold_row(acc, detail::fold_elems<K>(x), n, p);
  }

  const minmax_fold::Folds<D, Elem>* folds = nullptr;
};

template <DtypeScalarKind K>
using ArgMinPolicy = ArgPolicy<K, order::Direction::Min>;
template <DtypeScalarKind K>
using ArgMaxPolicy = ArgPolicy<K, order::Direction::Max>;

#define QEL_ARG_EXTERN(K)                                     \
  QEL_REDUCTION_EXTERN(ArgMinPolicy<DtypeScalarKind::K>);     \
  QEL_REDUCTION_EXTERN(ArgMaxPolicy<DtypeScalarKind::K>);
QEL_ORDERED_KINDS(QEL_ARG_EXTERN)
#undef QEL_ARG_EXTERN

}  // namespace qel::ops::reduction
