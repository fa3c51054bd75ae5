/*
 * Instantiates clamp_node for bool and the eight integer kinds; the three float kinds build side
 * by side in their own translation unit.
 */
#include "ops/cmp/clamp_node.hpp"

namespace qel::ops::cmp::clamp {

using K = DtypeScalarKind;

#define QEL_CLAMP_NODE(kind) \
  template ArrayStorageAny clamp_node<K::kind>(View<K::kind>, std::optional<T<K::kind>>, std::optional<T<K::kind>>);
// Bool takes the byte-reading bool kernels rather than those of kernel::math.
QEL_CLAMP_NODE(Bool)
QEL_CLAMP_NODE(U8)
QEL_CLAMP_NODE(I8)
QEL_CLAMP_NODE(U16)
QEL_CLAMP_NODE(I16)
QEL_CLAMP_NODE(U32)
QEL_CLAMP_NODE(I32)
QEL_CLAMP_NODE(U64)
QEL_CLAMP_NODE(I64)
#undef QEL_CLAMP_NODE

}  // namespace qel::ops::cmp::clamp
