/*
 * Builds the maximum table once, on first use, with one Maximum entry per ordered kind, so none
 * are complex.
 */
#include "ops/cmp/tables.hpp"

namespace qel::ops::cmp::maximum {

namespace {

Table init_maximum_dispatch_table() { return tables::extreme_table_of<Maximum>("maximum"); }

}  // namespace

const LazyTable<Table> DISPATCH_TABLE(&init_maximum_dispatch_table);

}  // namespace qel::ops::cmp::maximum
