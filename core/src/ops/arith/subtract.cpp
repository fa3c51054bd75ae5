#include "ops/arith/arith.hpp"

namespace qel::ops::arith::subtract {

namespace {

using K = DtypeScalarKind;

Table init_subtract_dispatch_table() {
  return safe_table<Sub>(element::NumberKinds{}, "subtract");
}

}  // namespace

const LazyTable<Table> DISPATCH_TABLE(&init_subtract_dispatch_table);

}  // namespace qel::ops::arith::subtract
