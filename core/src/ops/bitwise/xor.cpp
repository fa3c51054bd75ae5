/*
 * Declares the two-operand dispatch tables of bitwise_xor and logical_xor over the Xor node
 * template, each built on first use.
 */
#include "ops/bitwise/bitwise.hpp"

namespace qel::ops::bitwise {

namespace bitwise_xor {
namespace {
Table2 init_bitwise_xor_dispatch_table() { return detail::logic_table<Xor>("bitwise_xor"); }
}  // namespace
const LazyTable<Table2> DISPATCH_TABLE(&init_bitwise_xor_dispatch_table);
}  // namespace bitwise_xor

namespace logical_xor {
namespace {
// Shares the Xor node with bitwise_xor; only the table builder, logical_table, differs.
Table2 init_logical_xor_dispatch_table() { return detail::logical_table<Xor>("logical_xor"); }
}  // namespace
const LazyTable<Table2> DISPATCH_TABLE(&init_logical_xor_dispatch_table);
}  // namespace logical_xor

}  // namespace qel::ops::bitwise
