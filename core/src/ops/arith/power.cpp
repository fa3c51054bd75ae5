#include "ops/arith/arith.hpp"

namespace qel::ops::arith::power {

namespace {

using K = DtypeScalarKind;

template <K Base, K Exp>
OpFnDescriptor<2> pow_entry() {
  return entry<Base, Exp, PowKernel>(CastKind::Safe, CastKind::Safe);
}

// Integer bases take an unsigned exponent (of their width up to 16 bits, u32
// beyond), floats an i32 or their own type.
Table init_power_dispatch_table() {
  std::vector<OpFnDescriptor<2>> entries;
  entries.reserve(12);
  entries.push_back(pow_entry<K::U8, K::U8>());
  entries.push_back(pow_entry<K::I8, K::U8>());
  entries.push_back(pow_entry<K::U16, K::U16>());
  entries.push_back(pow_entry<K::I16, K::U16>());
  entries.push_back(pow_entry<K::U32, K::U32>());
  entries.push_back(pow_entry<K::I32, K::U32>());
  entries.push_back(pow_entry<K::U64, K::U32>());
  entries.push_back(pow_entry<K::I64, K::U32>());
  entries.push_back(pow_entry<K::F32, K::I32>());
  entries.push_back(pow_entry<K::F32, K::F32>());
  entries.push_back(pow_entry<K::F64, K::I32>());
  entries.push_back(pow_entry<K::F64, K::F64>());
  return Table{std::move(entries), "power"};
}

}  // namespace

const LazyTable<Table> DISPATCH_TABLE(&init_power_dispatch_table);

}  // namespace qel::ops::arith::power
