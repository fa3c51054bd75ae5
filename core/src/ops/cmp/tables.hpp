// The tables of the comparisons and of maximum/minimum, one entry per kind in
// match order; each operation's file builds its own from these.
#pragma once

#include <string_view>
#include <vector>

#include "ops/cmp.hpp"

namespace qel::ops::cmp::tables {

using K = DtypeScalarKind;
using common::dtype_promote::CastKind;

template <Rel R, K... Ks>
Table comparison_entries(std::string_view name) {
  std::vector<common::dispatch::OpFnDescriptor<2>> entries;
  entries.reserve(sizeof...(Ks));
  (entries.push_back(op2::entry<Ks, Ks, CompareKernel<R, Ks>, K::Bool>(CastKind::Safe, CastKind::Safe)),
   ...);
  return Table{std::move(entries), name};
}

// Equality has complex entries; the orderings do not, since complex values
// have no order.
template <Rel R>
Table comparison_table_of(std::string_view name) {
  if constexpr (R == Rel::Eq || R == Rel::Ne) {
    return comparison_entries<R, K::Bool, K::U8, K::I8, K::U16, K::I16, K::U32, K::I32, K::U64,
                              K::I64, K::F16, K::F32, K::F64, K::ComplexF32, K::ComplexF64>(name);
  } else {
    return comparison_entries<R, K::Bool, K::U8, K::I8, K::U16, K::I16, K::U32, K::I32, K::U64,
                              K::I64, K::F16, K::F32, K::F64>(name);
  }
}

template <bool Max, K... Ks>
Table extreme_entries(std::string_view name) {
  std::vector<common::dispatch::OpFnDescriptor<2>> entries;
  entries.reserve(sizeof...(Ks));
  (entries.push_back(op2::entry<Ks, Ks, ExtremeKernel<Max, Ks>>(CastKind::Safe, CastKind::Safe)), ...);
  return Table{std::move(entries), name};
}

template <bool Max>
Table extreme_table_of(std::string_view name) {
  return extreme_entries<Max, K::Bool, K::U8, K::I8, K::U16, K::I16, K::U32, K::I32, K::U64, K::I64,
                         K::F16, K::F32, K::F64>(name);
}

}  // namespace qel::ops::cmp::tables
