// sign. The match order is the table's own: i8 before u8, but u16 before
// i16, u32 before i32 and u64 before i64.
#include "ops/unary/unary.hpp"

namespace qel::ops::unary::sign {

using K = DtypeScalarKind;

Table init_sign_dispatch_table() {
  constexpr CastKind c = CastKind::Safe;
  return {{same<K::I8, SignKernel>(c), same<K::U8, SignKernel>(c), same<K::U16, SignKernel>(c),
           same<K::I16, SignKernel>(c), same<K::U32, SignKernel>(c), same<K::I32, SignKernel>(c),
           same<K::U64, SignKernel>(c), same<K::I64, SignKernel>(c), same<K::F16, SignKernel>(c),
           same<K::F32, SignKernel>(c), same<K::F64, SignKernel>(c)},
          "sign"};
}
const LazyTable<Table> DISPATCH_TABLE(init_sign_dispatch_table);

}  // namespace qel::ops::unary::sign
