// all and any: min and max of bool that accept empty reduced axes.
#include "ops/reduction/fold.hpp"
#include "ops/reduction/minmax.hpp"

namespace qel::ops::reduction {

QEL_REDUCTION_INSTANCE(AllPolicy<DtypeScalarKind::Bool>);
QEL_REDUCTION_INSTANCE(AnyPolicy<DtypeScalarKind::Bool>);

}  // namespace qel::ops::reduction
