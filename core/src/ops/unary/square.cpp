// square: every integer type (wrapping), the floats and complex numbers.
#include "ops/op1.hpp"

namespace qel::ops::op1::square {

using K = DtypeScalarKind;

Table init_square_dispatch_table() {
  constexpr CastKind c = CastKind::None;
  return {{same<K::I8, SquareKernel>(c), same<K::I16, SquareKernel>(c),
           same<K::I32, SquareKernel>(c), same<K::I64, SquareKernel>(c),
           same<K::U8, SquareKernel>(c), same<K::U16, SquareKernel>(c),
           same<K::U32, SquareKernel>(c), same<K::U64, SquareKernel>(c),
           same<K::F16, SquareKernel>(c), same<K::F32, SquareKernel>(c),
           same<K::F64, SquareKernel>(c), same<K::ComplexF32, SquareKernel>(c),
           same<K::ComplexF64, SquareKernel>(c)},
          "square"};
}
const LazyTable<Table> DISPATCH_TABLE(init_square_dispatch_table);

}  // namespace qel::ops::op1::square
