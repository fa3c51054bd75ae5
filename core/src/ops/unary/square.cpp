// square: every integer type (wrapping), the floats and complex numbers.
#include "ops/unary/unary.hpp"

namespace qel::ops::unary::square {

using K = DtypeScalarKind;

Table init_square_dispatch_table() {
  constexpr CastKind c = CastKind::None;
  return {same_each<SquareKernel>(
              c, element::kinds_cat_t<element::SignedKinds, element::UnsignedKinds, element::InexactKinds>{}),
          "square"};
}
const LazyTable<Table> DISPATCH_TABLE(init_square_dispatch_table);

}  // namespace qel::ops::unary::square
