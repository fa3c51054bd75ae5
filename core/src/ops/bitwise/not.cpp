#include "ops/bitwise/bitwise.hpp"

namespace qel::ops::bitwise {

using detail::K;

namespace bitwise_not {
namespace {
Table1 init_bitwise_not_dispatch_table() {
  return detail::table1<Not>(element::LogicKinds{}, "bitwise_not");
}
}  // namespace
const LazyTable<Table1> DISPATCH_TABLE(&init_bitwise_not_dispatch_table);
}  // namespace bitwise_not

// Every scalar operand is cast to bool (non-zero is true) and meets
// bitwise_not's bool node.
namespace logical_not {
namespace {
Table1 init_logical_not_dispatch_table() {
  std::vector<OpFnDescriptor<1>> entries;
  entries.reserve(1);
  entries.push_back(detail::EntryOf<Not<K::Bool>>::make(CastKind::Unsafe));
  return Table1{std::move(entries), "logical_not"};
}
}  // namespace
const LazyTable<Table1> DISPATCH_TABLE(&init_logical_not_dispatch_table);
}  // namespace logical_not

}  // namespace qel::ops::bitwise
