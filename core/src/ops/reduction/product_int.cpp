// Product instances of the int inputs.
#include "ops/reduction/fold.hpp"
#include "ops/reduction/product.hpp"

namespace qel::ops::reduction {

#define QEL_INSTANCE(K) QEL_REDUCTION_INSTANCE(ProductPolicy<DtypeScalarKind::K>);
QEL_INT_KINDS(QEL_INSTANCE)
#undef QEL_INSTANCE

}  // namespace qel::ops::reduction
