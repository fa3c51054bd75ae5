/*
 * Builds the greater table once, on first use, from the ordering template, whose entries cover
 * only ordered kinds, so none are complex.
 */
#include "ops/cmp/tables.hpp"

namespace qel::ops::cmp::greater {

namespace {

Table init_greater_dispatch_table() { return tables::comparison_table_of<Rel::Gt>("greater"); }

}  // namespace

const LazyTable<Table> DISPATCH_TABLE(&init_greater_dispatch_table);

}  // namespace qel::ops::cmp::greater
