/*
 * Builds the less table once, on first use, from the ordering template, whose entries cover only
 * ordered kinds, so none are complex.
 */
#include "ops/cmp/tables.hpp"

namespace qel::ops::cmp::less {

namespace {

Table init_less_dispatch_table() { return tables::comparison_table_of<Rel::Lt>("less"); }

}  // namespace

const LazyTable<Table> DISPATCH_TABLE(&init_less_dispatch_table);

}  // namespace qel::ops::cmp::less
