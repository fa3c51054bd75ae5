/*
 * Builds the equal table once, on first use, from the equality template, which has entries for all
 * kinds, complex included.
 */
#include "ops/cmp/tables.hpp"

namespace qel::ops::cmp::equal {

namespace {

Table init_equal_dispatch_table() { return tables::comparison_table_of<Rel::Eq>("equal"); }

}  // namespace

const LazyTable<Table> DISPATCH_TABLE(&init_equal_dispatch_table);

}  // namespace qel::ops::cmp::equal
