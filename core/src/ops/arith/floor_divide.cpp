#include "ops/arith/arith.hpp"

namespace qel::ops::op2::floor_divide {

namespace {

using K = DtypeScalarKind;

// The same division node as divide's, over integers: truncation toward zero.
Table init_floor_divide_dispatch_table() {
  return safe_table<Div, K::U8, K::I8, K::U16, K::I16, K::U32, K::I32, K::U64, K::I64>("floor_divide");
}

}  // namespace

const LazyTable<Table> DISPATCH_TABLE(&init_floor_divide_dispatch_table);

}  // namespace qel::ops::op2::floor_divide
