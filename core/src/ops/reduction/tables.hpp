// The dispatch tables of the eleven reductions, one entry per input kind in
// match order; each entry builds the node of its operation's policy.
#pragma once

#include "ops/common/dispatch.hpp"
#include "ops/reduction/engine.hpp"

namespace qel::ops::reduction {

using common::dispatch::LazyTable;

// A reduction's table, by its extra arguments: the axes (already normalised,
// in the caller's order), with ddof for var and std, or the one axis of
// argmin and argmax.
template <typename Args>
using TableOf = common::dispatch::OpDescriptor<1, Args>;

extern const LazyTable<TableOf<AxesArgs>> ALL_TABLE;
extern const LazyTable<TableOf<AxesArgs>> ANY_TABLE;
extern const LazyTable<TableOf<AxesArgs>> MAX_TABLE;
extern const LazyTable<TableOf<AxesArgs>> MIN_TABLE;
extern const LazyTable<TableOf<AxesArgs>> SUM_TABLE;
extern const LazyTable<TableOf<AxesArgs>> PRODUCT_TABLE;
extern const LazyTable<TableOf<AxesArgs>> MEAN_TABLE;
extern const LazyTable<TableOf<AxesDdofArgs>> VAR_TABLE;
extern const LazyTable<TableOf<AxesDdofArgs>> STD_TABLE;
extern const LazyTable<TableOf<AxisArgs>> ARGMAX_TABLE;
extern const LazyTable<TableOf<AxisArgs>> ARGMIN_TABLE;

}  // namespace qel::ops::reduction
