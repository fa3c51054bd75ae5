// Product instances of the complex inputs.
#include "ops/reduction/fold.hpp"
#include "ops/reduction/product.hpp"

namespace qel::ops::reduction {

QEL_REDUCTION_INSTANCE(ProductPolicy<DtypeScalarKind::ComplexF32>);
QEL_REDUCTION_INSTANCE(ProductPolicy<DtypeScalarKind::ComplexF64>);

}  // namespace qel::ops::reduction
