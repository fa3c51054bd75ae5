// The argmin instances of the twelve ordered element types.
#include "ops/reduction/argminmax.hpp"
#include "ops/reduction/fold.hpp"

namespace qel::ops::reduction {

#define QEL_ARGMIN_INSTANCE(K) QEL_REDUCTION_INSTANCE(ArgMinPolicy<DtypeScalarKind::K>);
QEL_ORDERED_KINDS(QEL_ARGMIN_INSTANCE)
#undef QEL_ARGMIN_INSTANCE

}  // namespace qel::ops::reduction
