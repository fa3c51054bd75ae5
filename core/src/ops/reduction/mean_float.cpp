// Mean instances of the float and complex inputs.
#include "ops/reduction/fold.hpp"
#include "ops/reduction/mean.hpp"

namespace qel::ops::reduction {

#define QEL_INSTANCE(K) QEL_REDUCTION_INSTANCE(MeanFloatPolicy<DtypeScalarKind::K>);
QEL_INEXACT_KINDS(QEL_INSTANCE)
#undef QEL_INSTANCE

}  // namespace qel::ops::reduction
