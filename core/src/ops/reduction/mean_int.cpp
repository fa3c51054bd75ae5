// Mean instances of the bool and integer inputs.
#include "ops/reduction/fold.hpp"
#include "ops/reduction/mean.hpp"

namespace qel::ops::reduction {

#define QEL_INSTANCE(K) QEL_REDUCTION_INSTANCE(MeanIntPolicy<DtypeScalarKind::K>);
QEL_LOGIC_KINDS(QEL_INSTANCE)
#undef QEL_INSTANCE

}  // namespace qel::ops::reduction
