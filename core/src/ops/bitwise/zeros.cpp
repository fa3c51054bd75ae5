/*
 * Declares the one-operand dispatch tables of leading_zeros and trailing_zeros, each made by
 * detail::int_table1 from its node template.
 */
#include "ops/bitwise/bitwise.hpp"

namespace qel::ops::bitwise {

namespace leading_zeros {
namespace {
Table1 init_leading_zeros_dispatch_table() { return detail::int_table1<LeadingZeros>("leading_zeros"); }
}  // namespace
// Passed the init function, so the table is built on first use, not when the program loads.
const LazyTable<Table1> DISPATCH_TABLE(&init_leading_zeros_dispatch_table);
}  // namespace leading_zeros

namespace trailing_zeros {
namespace {
Table1 init_trailing_zeros_dispatch_table() { return detail::int_table1<TrailingZeros>("trailing_zeros"); }
}  // namespace
const LazyTable<Table1> DISPATCH_TABLE(&init_trailing_zeros_dispatch_table);
}  // namespace trailing_zeros

}  // namespace qel::ops::bitwise
