// Product instances of the int inputs.
#include "ops/reduction/fold.hpp"
#include "ops/reduction/product.hpp"

namespace qel::ops::reduction {

QEL_REDUCTION_INSTANCE(ProductPolicy<DtypeScalarKind::U8>);
QEL_REDUCTION_INSTANCE(ProductPolicy<DtypeScalarKind::I8>);
QEL_REDUCTION_INSTANCE(ProductPolicy<DtypeScalarKind::U16>);
QEL_REDUCTION_INSTANCE(ProductPolicy<DtypeScalarKind::I16>);
QEL_REDUCTION_INSTANCE(ProductPolicy<DtypeScalarKind::U32>);
QEL_REDUCTION_INSTANCE(ProductPolicy<DtypeScalarKind::I32>);
QEL_REDUCTION_INSTANCE(ProductPolicy<DtypeScalarKind::U64>);
QEL_REDUCTION_INSTANCE(ProductPolicy<DtypeScalarKind::I64>);

}  // namespace qel::ops::reduction
