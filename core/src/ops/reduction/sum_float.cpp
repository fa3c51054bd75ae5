// Sum instances of the float inputs.
#include "ops/reduction/fold.hpp"
#include "ops/reduction/sum.hpp"

namespace qel::ops::reduction {

#define QEL_INSTANCE(K) QEL_REDUCTION_INSTANCE(SumPolicy<DtypeScalarKind::K>);
QEL_FLOAT_KINDS(QEL_INSTANCE)
#undef QEL_INSTANCE

}  // namespace qel::ops::reduction
