/*
 * Declares the two-operand dispatch tables of bitwise_or and logical_or, both over the Or node
 * template and each built on first use.
 */
#include "ops/bitwise/bitwise.hpp"

namespace qel::ops::bitwise {

namespace bitwise_or {
namespace {
Table2 init_bitwise_or_dispatch_table() { return detail::logic_table<Or>("bitwise_or"); }
}  // namespace
const LazyTable<Table2> DISPATCH_TABLE(&init_bitwise_or_dispatch_table);
}  // namespace bitwise_or

namespace logical_or {
namespace {
// The same Or node as bitwise_or, with the table made by logical_table instead of logic_table.
Table2 init_logical_or_dispatch_table() { return detail::logical_table<Or>("logical_or"); }
}  // namespace
const LazyTable<Table2> DISPATCH_TABLE(&init_logical_or_dispatch_table);
}  // namespace logical_or

}  // namespace qel::ops::bitwise
