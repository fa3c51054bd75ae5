#include "ops/arith/arith.hpp"

namespace qel::ops::op2::divide {

namespace {

using K = DtypeScalarKind;

Table init_divide_dispatch_table() {
  return safe_table<Div, K::F16, K::F32, K::F64, K::ComplexF32, K::ComplexF64>("divide");
}

}  // namespace

const LazyTable<Table> DISPATCH_TABLE(&init_divide_dispatch_table);

}  // namespace qel::ops::op2::divide
