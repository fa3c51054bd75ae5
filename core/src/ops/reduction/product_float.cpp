// Product instances of the float inputs.
#include "ops/reduction/fold.hpp"
#include "ops/reduction/product.hpp"

namespace qel::ops::reduction {

QEL_REDUCTION_INSTANCE(ProductPolicy<DtypeScalarKind::F16>);
QEL_REDUCTION_INSTANCE(ProductPolicy<DtypeScalarKind::F32>);
QEL_REDUCTION_INSTANCE(ProductPolicy<DtypeScalarKind::F64>);

}  // namespace qel::ops::reduction
