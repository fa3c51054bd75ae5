#include "ops/arith/arith.hpp"

namespace qel::ops::op2::subtract {

namespace {

using K = DtypeScalarKind;

Table init_subtract_dispatch_table() {
  return safe_table<Sub, K::U8, K::I8, K::U16, K::I16, K::U32, K::I32, K::U64, K::I64,
                    K::F16, K::F32, K::F64, K::ComplexF32, K::ComplexF64>("subtract");
}

}  // namespace

const LazyTable<Table> DISPATCH_TABLE(&init_subtract_dispatch_table);

}  // namespace qel::ops::op2::subtract
