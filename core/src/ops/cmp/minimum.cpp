/*
 * Builds the minimum table once, on first use, with one Minimum entry per ordered kind, so none
 * are complex.
 */
#include "ops/cmp/tables.hpp"

namespace qel::ops::cmp::minimum {

namespace {

Table init_minimum_dispatch_table() { return tables::extreme_table_of<Minimum>("minimum"); }

}  // namespace

const LazyTable<Table> DISPATCH_TABLE(&init_minimum_dispatch_table);

}  // namespace qel::ops::cmp::minimum
