// Sum instances of the float inputs.
#include "ops/reduction/fold.hpp"
#include "ops/reduction/sum.hpp"

namespace qel::ops::reduction {

QEL_REDUCTION_INSTANCE(SumPolicy<DtypeScalarKind::F16>);
QEL_REDUCTION_INSTANCE(SumPolicy<DtypeScalarKind::F32>);
QEL_REDUCTION_INSTANCE(SumPolicy<DtypeScalarKind::F64>);

}  // namespace qel::ops::reduction
