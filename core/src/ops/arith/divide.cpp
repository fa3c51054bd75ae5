#include "ops/arith/arith.hpp"

namespace qel::ops::arith::divide {

namespace {

using K = DtypeScalarKind;

Table init_divide_dispatch_table() {
  return safe_table<Div>(element::InexactKinds{}, "divide");
}

}  // namespace

const LazyTable<Table> DISPATCH_TABLE(&init_divide_dispatch_table);

}  // namespace qel::ops::arith::divide
