#include "ops/bitwise/bitwise.hpp"

namespace qel::ops::bitwise {

using detail::K;

// For each width the signed type first; the amount slot is always u32, so a
// signed or u64 amount (and a Python int below 2^63) finds no entry.
using RotateKinds = element::Kinds<K::I8, K::U8, K::I16, K::U16, K::I32, K::U32, K::I64, K::U64>;

namespace bitwise_rotate_left {
namespace {
Table2 init_bitwise_rotate_left_dispatch_table() {
  return op2::safe_table<BitwiseRotateLeft>(RotateKinds{}, "bitwise_rotate_left");
}
}  // namespace
const LazyTable<Table2> DISPATCH_TABLE(&init_bitwise_rotate_left_dispatch_table);
}  // namespace bitwise_rotate_left

namespace bitwise_rotate_right {
namespace {
Table2 init_bitwise_rotate_right_dispatch_table() {
  return op2::safe_table<BitwiseRotateRight>(RotateKinds{}, "bitwise_rotate_right");
}
}  // namespace
const LazyTable<Table2> DISPATCH_TABLE(&init_bitwise_rotate_right_dispatch_table);
}  // namespace bitwise_rotate_right

}  // namespace qel::ops::bitwise
