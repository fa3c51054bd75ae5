// The body of `clamp_node<K>`, included by the files that instantiate it, so
// the 36 node types build in two translation units side by side.
#pragma once

#include "ops/cmp/clamp.hpp"

namespace qel::ops::cmp::clamp {

template <DtypeScalarKind K>
ArrayStorageAny clamp_node(View<K> source, std::optional<T<K>> lo, std::optional<T<K>> hi) {
  QEL_ASSERT(lo || hi);
  if (lo && hi) return op1::make<K, K>(std::move(source), BothKernel<K>{*lo, *hi});
  if (lo) return op1::make<K, K>(std::move(source), LowerKernel<K>{*lo});
  return op1::make<K, K>(std::move(source), UpperKernel<K>{*hi});
}

}  // namespace qel::ops::cmp::clamp
