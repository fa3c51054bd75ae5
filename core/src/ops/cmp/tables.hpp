// The tables of the comparisons and of maximum/minimum, one entry per kind in
// match order; each operation's file builds its own from these.
#pragma once

#include <string_view>

#include "ops/cmp.hpp"

namespace qel::ops::cmp::tables {

using K = DtypeScalarKind;
using common::dtype_promote::CastKind;

// The node kind of relation R, per element kind.
template <Rel R>
struct ComparisonOf {
  template <K Kind>
  using Node = Comparison<R, Kind>;
};

// Equality has complex entries; the orderings do not, since complex values
// have no order.
template <Rel R>
Table comparison_table_of(std::string_view name) {
  if constexpr (R == Rel::Eq || R == Rel::Ne) {
    return op2::safe_table<ComparisonOf<R>::template Node>(element::AllKinds{}, name);
  } else {
    return op2::safe_table<ComparisonOf<R>::template Node>(element::OrderedKinds{}, name);
  }
}

// Maximum or Minimum.
template <template <K> class Node>
Table extreme_table_of(std::string_view name) {
  return op2::safe_table<Node>(element::OrderedKinds{}, name);
}

}  // namespace qel::ops::cmp::tables
