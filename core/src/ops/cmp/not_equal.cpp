/*
 * Builds the not_equal table once, on first use, from the equality template, which has entries for
 * all kinds, complex included.
 */
#include "ops/cmp/tables.hpp"

namespace qel::ops::cmp::not_equal {

namespace {

Table init_not_equal_dispatch_table() { return tables::comparison_table_of<Rel::Ne>("not_equal"); }

}  // namespace

const LazyTable<Table> DISPATCH_TABLE(&init_not_equal_dispatch_table);

}  // namespace qel::ops::cmp::not_equal
