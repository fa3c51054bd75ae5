/*
 * Declares the one-operand dispatch tables of count_ones and count_zeros, each made by
 * detail::int_table1 from its node template.
 */
#include "ops/bitwise/bitwise.hpp"

namespace qel::ops::bitwise {

namespace count_ones {
namespace {
Table1 init_count_ones_dispatch_table() { return detail::int_table1<CountOnes>("count_ones"); }
}  // namespace
// Given the init function rather than a table, so the table is built on first use.
const LazyTable<Table1> DISPATCH_TABLE(&init_count_ones_dispatch_table);
}  // namespace count_ones

namespace count_zeros {
namespace {
Table1 init_count_zeros_dispatch_table() { return detail::int_table1<CountZeros>("count_zeros"); }
}  // namespace
const LazyTable<Table1> DISPATCH_TABLE(&init_count_zeros_dispatch_table);
}  // namespace count_zeros

}  // namespace qel::ops::bitwise
