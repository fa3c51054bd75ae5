// negative and absolute.
#include "ops/op1.hpp"

namespace qel::ops::op1 {

using K = DtypeScalarKind;

namespace negative {
Table init_negative_dispatch_table() {
  constexpr CastKind c = CastKind::Safe;
  return {{same<K::I8, NegKernel>(c), same<K::I16, NegKernel>(c), same<K::I32, NegKernel>(c),
           same<K::I64, NegKernel>(c), same<K::F16, NegKernel>(c), same<K::F32, NegKernel>(c),
           same<K::F64, NegKernel>(c), same<K::ComplexF32, NegKernel>(c),
           same<K::ComplexF64, NegKernel>(c)},
          "negative"};
}
const LazyTable<Table> DISPATCH_TABLE(init_negative_dispatch_table);
}  // namespace negative

namespace absolute {
// The modulus of a complex number is real, of the component type.
Table init_absolute_dispatch_table() {
  constexpr CastKind c = CastKind::None;
  return {{same<K::I8, AbsKernel>(c), same<K::I16, AbsKernel>(c), same<K::I32, AbsKernel>(c),
           same<K::I64, AbsKernel>(c), same<K::F16, AbsKernel>(c), same<K::F32, AbsKernel>(c),
           same<K::F64, AbsKernel>(c), entry<K::ComplexF32, K::F32, AbsKernel>(c),
           entry<K::ComplexF64, K::F64, AbsKernel>(c)},
          "absolute"};
}
const LazyTable<Table> DISPATCH_TABLE(init_absolute_dispatch_table);
}  // namespace absolute

}  // namespace qel::ops::op1
