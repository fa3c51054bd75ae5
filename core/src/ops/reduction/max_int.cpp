// The max instances of bool and the eight integer types.
#include "ops/reduction/fold.hpp"
#include "ops/reduction/minmax.hpp"

namespace qel::ops::reduction {

#define QEL_MAX_INSTANCE(K) QEL_REDUCTION_INSTANCE(MaxPolicy<DtypeScalarKind::K>);
QEL_LOGIC_KINDS(QEL_MAX_INSTANCE)
#undef QEL_MAX_INSTANCE

}  // namespace qel::ops::reduction
