// Sum instances of the int inputs.
#include "ops/reduction/fold.hpp"
#include "ops/reduction/sum.hpp"

namespace qel::ops::reduction {

// Nine instances, one per kind: Bool and the unsigned and signed integers of 8, 16, 32 and 64
// bits; the float kinds are instantiated separately through QEL_FLOAT_KINDS.
QEL_REDUCTION_INSTANCE(SumPolicy<DtypeScalarKind::Bool>);
QEL_REDUCTION_INSTANCE(SumPolicy<DtypeScalarKind::U8>);
QEL_REDUCTION_INSTANCE(SumPolicy<DtypeScalarKind::I8>);
QEL_REDUCTION_INSTANCE(SumPolicy<DtypeScalarKind::U16>);
QEL_REDUCTION_INSTANCE(SumPolicy<DtypeScalarKind::I16>);
QEL_REDUCTION_INSTANCE(SumPolicy<DtypeScalarKind::U32>);
QEL_REDUCTION_INSTANCE(SumPolicy<DtypeScalarKind::I32>);
QEL_REDUCTION_INSTANCE(SumPolicy<DtypeScalarKind::U64>);
QEL_REDUCTION_INSTANCE(SumPolicy<DtypeScalarKind::I64>);

}  // namespace qel::ops::reduction
