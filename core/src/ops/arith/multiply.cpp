#include "ops/arith/arith.hpp"

namespace qel::ops::arith::multiply {

namespace {

using K = DtypeScalarKind;

Table init_multiply_dispatch_table() {
  return safe_table<Mul>(element::NumberKinds{}, "multiply");
}

}  // namespace

const LazyTable<Table> DISPATCH_TABLE(&init_multiply_dispatch_table);

}  // namespace qel::ops::arith::multiply
