#include "ops/bitwise/bitwise.hpp"

namespace qel::ops::bitwise {

using detail::K;

// For each width the unsigned type before the signed one; value and amount
// of one type.
namespace bitwise_left_shift {
namespace {
Table2 init_bitwise_left_shift_dispatch_table() {
  return op2::safe_table<BitwiseShiftLeft>(element::IntKinds{}, "bitwise_left_shift");
}
}  // namespace
const LazyTable<Table2> DISPATCH_TABLE(&init_bitwise_left_shift_dispatch_table);
}  // namespace bitwise_left_shift

namespace bitwise_right_shift {
namespace {
Table2 init_bitwise_right_shift_dispatch_table() {
  return op2::safe_table<BitwiseShiftRight>(element::IntKinds{}, "bitwise_right_shift");
}
}  // namespace
const LazyTable<Table2> DISPATCH_TABLE(&init_bitwise_right_shift_dispatch_table);
}  // namespace bitwise_right_shift

}  // namespace qel::ops::bitwise
