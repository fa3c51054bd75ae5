/*
 * Builds the and tables on first use: bitwise_and with Safe entries over the logic kinds,
 * logical_and as one bool entry that casts both operands Unsafe.
 */
#include "ops/bitwise/bitwise.hpp"

namespace qel::ops::bitwise {

namespace bitwise_and {
namespace {
Table2 init_bitwise_and_dispatch_table() { return detail::logic_table<And>("bitwise_and"); }
}  // namespace
const LazyTable<Table2> DISPATCH_TABLE(&init_bitwise_and_dispatch_table);
}  // namespace bitwise_and

namespace logical_and {
namespace {
Table2 init_logical_and_dispatch_table() { return detail::logical_table<And>("logical_and"); }
}  // namespace
const LazyTable<Table2> DISPATCH_TABLE(&init_logical_and_dispatch_table);
}  // namespace logical_and

}  // namespace qel::ops::bitwise
