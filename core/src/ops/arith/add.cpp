#include "ops/arith/arith.hpp"

namespace qel::ops::arith::add {

namespace {

using K = DtypeScalarKind;

Table init_add_dispatch_table() {
  return safe_table<Add>(element::NumberKinds{}, "add");
}

}  // namespace

const LazyTable<Table> DISPATCH_TABLE(&init_add_dispatch_table);

}  // namespace qel::ops::arith::add
