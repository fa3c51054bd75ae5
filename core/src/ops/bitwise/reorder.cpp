/*
 * Declares the one-operand dispatch tables of reverse_bits and swap_bytes, each made by
 * detail::int_table1 from its node template and built on first use.
 */
#include "ops/bitwise/bitwise.hpp"

namespace qel::ops::bitwise {

namespace reverse_bits {
namespace {
Table1 init_reverse_bits_dispatch_table() { return detail::int_table1<ReverseBits>("reverse_bits"); }
}  // namespace
const LazyTable<Table1> DISPATCH_TABLE(&init_reverse_bits_dispatch_table);
}  // namespace reverse_bits

namespace swap_bytes {
namespace {
Table1 init_swap_bytes_dispatch_table() { return detail::int_table1<SwapBytes>("swap_bytes"); }
}  // namespace
const LazyTable<Table1> DISPATCH_TABLE(&init_swap_bytes_dispatch_table);
}  // namespace swap_bytes

}  // namespace qel::ops::bitwise
