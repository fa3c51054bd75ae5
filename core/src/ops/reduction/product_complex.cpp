// Product instances of the complex inputs.
#include "ops/reduction/fold.hpp"
#include "ops/reduction/product.hpp"

namespace qel::ops::reduction {

#define QEL_INSTANCE(K) QEL_REDUCTION_INSTANCE(ProductPolicy<DtypeScalarKind::K>);
QEL_COMPLEX_KINDS(QEL_INSTANCE)
#undef QEL_INSTANCE

}  // namespace qel::ops::reduction
