// The min instances of bool and the eight integer types.
#include "ops/reduction/fold.hpp"
#include "ops/reduction/minmax.hpp"

namespace qel::ops::reduction {

#define QEL_MIN_INSTANCE(K) QEL_REDUCTION_INSTANCE(MinPolicy<DtypeScalarKind::K>);
QEL_LOGIC_KINDS(QEL_MIN_INSTANCE)
#undef QEL_MIN_INSTANCE

}  // namespace qel::ops::reduction
