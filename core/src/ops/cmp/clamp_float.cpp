/*
 * Instantiates clamp_node for f16, f32 and f64, in a translation unit apart from bool and the
 * integers.
 */
#include "ops/cmp/clamp_node.hpp"

namespace qel::ops::cmp::clamp {

using K = DtypeScalarKind;

#define QEL_CLAMP_NODE(kind) \
  template ArrayStorageAny clamp_node<K::kind>(View<K::kind>, std::optional<T<K::kind>>, std::optional<T<K::kind>>);
QEL_CLAMP_NODE(F16)
QEL_CLAMP_NODE(F32)
QEL_CLAMP_NODE(F64)
#undef QEL_CLAMP_NODE

}  // namespace qel::ops::cmp::clamp
