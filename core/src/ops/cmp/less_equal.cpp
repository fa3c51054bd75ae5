/*
 * Builds the less_equal table once, on first use, from the ordering template, whose entries cover
 * only ordered kinds, so none are complex.
 */
#include "ops/cmp/tables.hpp"

namespace qel::ops::cmp::less_equal {

namespace {

Table init_less_equal_dispatch_table() { return tables::comparison_table_of<Rel::Le>("less_equal"); }

}  // namespace

const LazyTable<Table> DISPATCH_TABLE(&init_less_equal_dispatch_table);

}  // namespace qel::ops::cmp::less_equal
