// The min and max instances of f16, f32 and f64.
#include "ops/reduction/fold.hpp"
#include "ops/reduction/minmax.hpp"

namespace qel::ops::reduction {

#define QEL_MINMAX_INSTANCE(K)                              \
  QEL_REDUCTION_INSTANCE(MinPolicy<DtypeScalarKind::K>);    \
  QEL_REDUCTION_INSTANCE(MaxPolicy<DtypeScalarKind::K>);
QEL_FLOAT_KINDS(QEL_MINMAX_INSTANCE)
#undef QEL_MINMAX_INSTANCE

}  // namespace qel::ops::reduction
