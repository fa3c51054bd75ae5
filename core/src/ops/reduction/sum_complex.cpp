// Sum instances of the complex inputs.
#include "ops/reduction/fold.hpp"
#include "ops/reduction/sum.hpp"

namespace qel::ops::reduction {

QEL_REDUCTION_INSTANCE(SumPolicy<DtypeScalarKind::ComplexF32>);
QEL_REDUCTION_INSTANCE(SumPolicy<DtypeScalarKind::ComplexF64>);

}  // namespace qel::ops::reduction
