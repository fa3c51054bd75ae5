// The argmax instances of the twelve ordered element types.
#include "ops/reduction/argminmax.hpp"
#include "ops/reduction/fold.hpp"

namespace qel::ops::reduction {

#define QEL_ARGMAX_INSTANCE(K) QEL_REDUCTION_INSTANCE(ArgMaxPolicy<DtypeScalarKind::K>);
QEL_ORDERED_KINDS(QEL_ARGMAX_INSTANCE)
#undef QEL_ARGMAX_INSTANCE

}  // namespace qel::ops::reduction
