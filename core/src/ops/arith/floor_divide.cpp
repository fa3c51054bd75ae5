#include "ops/arith/arith.hpp"

namespace qel::ops::arith::floor_divide {

namespace {

using K = DtypeScalarKind;

// The same division node as divide's, over integers: truncation toward zero.
Table init_floor_divide_dispatch_table() {
  return safe_table<Div>(element::IntKinds{}, "floor_divide");
}

}  // namespace

const LazyTable<Table> DISPATCH_TABLE(&init_floor_divide_dispatch_table);

}  // namespace qel::ops::arith::floor_divide
